#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <vector>

class QIODevice;

// Splits CSV bytes into records and fields as RFC 4180 describes: fields separated by commas,
// records by line breaks (CRLF, LF or a lone CR), a field in double quotes may hold commas,
// line breaks and doubled quotes. Lines with nothing on them are skipped. Works on bytes, so it
// serves every encoding whose commas, quotes and line breaks are the ASCII ones.
//
// A file is read a chunk at a time, never mapped, so that a file cut short or replaced while it
// is read gives an error instead of a signal; memory stays bounded by the chunk and by the
// limits on a record's fields, whatever the file holds.
class CsvReader final
{
public:
    struct Field
    {
        QByteArrayView bytes; // without the quotes, doubled quotes made single
        bool quoted = false;
    };
    // The text of the error for a field longer than its limit, from the field's number (from 0)
    // and its first bytes.
    using TooLong = std::function<QString(size_t field, QByteArrayView start)>;

    // Reads bytes held in memory.
    explicit CsvReader(QByteArrayView data);
    // Reads from a device, which must hold expectedSize bytes: fewer or more at its end throw
    // CsvError (Kind::Changed).
    CsvReader(QIODevice *device, qint64 expectedSize);

    // Up to n bytes from the current position, without consuming them.
    QByteArrayView peek(qsizetype n);
    // Consumes n bytes that peek() returned.
    void skip(qsizetype n) { m_pos += n; }

    // At most maxFieldBytes.size() fields in a record, field i of at most maxFieldBytes[i] bytes
    // once unquoted; a record over either limit throws CsvError as soon as the limit is passed,
    // with tooManyFields or tooLong(...) as its text.
    void setLimits(std::vector<qsizetype> maxFieldBytes, QString tooManyFields, TooLong tooLong);

    // Reads the next record; false at the end of the data. Throws CsvError on broken quoting,
    // on a record over the limits, and when the file changed while it was read.
    bool next();
    // The fields of the record just read; valid until the next call.
    const std::vector<Field> &fields() const { return m_fields; }
    // The line where the record just read starts, from 1.
    qint64 line() const { return m_recordLine; }
    // Bytes consumed so far.
    qint64 position() const { return m_base + m_pos; }

private:
    struct Span
    {
        qsizetype offset = 0;
        qsizetype size = 0;
        bool quoted = false;
    };

    static constexpr qsizetype ChunkSize = 1 << 20;

    // True when the byte ahead bytes after the position is there, reading more as needed.
    bool available(qsizetype ahead = 0);
    void readMore();
    bool atLineBreak();
    void skipLineBreak();
    void startField();
    void checkLength(qsizetype start);
    void readQuoted();
    void readPlain();

    QIODevice *m_device = nullptr;
    qint64 m_expectedSize = -1;
    bool m_atEnd = false;
    QByteArray m_chunk;    // what was read from the device and not consumed yet
    QByteArrayView m_data; // the bytes at hand: the memory given, or m_chunk
    qsizetype m_pos = 0;   // in m_data
    qint64 m_base = 0;     // bytes before m_data
    qint64 m_line = 1;
    qint64 m_recordLine = 0;
    QByteArray m_buffer; // the current record's field bytes, one after another
    std::vector<Span> m_spans;
    std::vector<Field> m_fields;
    std::vector<qsizetype> m_maxFieldBytes;
    QString m_tooManyFields;
    TooLong m_tooLong;
};
