#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <span>

class QIODevice;

// Writes records as RFC 4180 CSV: comma-separated, CRLF after each record, a field in double
// quotes (with its quotes doubled) when it holds a comma, a quote or a line break. A blank
// value is written as nothing and an empty text as "", which CsvSource reads back apart.
class CsvWriter final
{
public:
    explicit CsvWriter(QIODevice *device) : m_device(device) {}

    // Fields in UTF-8 (or any encoding with ASCII punctuation); a null view is a blank value.
    void writeRecord(std::span<const QByteArrayView> fields);
    // Hands what is buffered to the device. Throws DataError when the device refuses it.
    void flush();

private:
    static constexpr qsizetype FlushSize = 1 << 16;

    QIODevice *m_device = nullptr;
    QByteArray m_buffer;
};
