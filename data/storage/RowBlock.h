#pragma once

#include <QByteArrayView>
#include <QString>

#include "storage/ReallocBuffer.h"

#include <cstdint>

// Rows of text values kept compactly: every value's UTF-8 bytes in one arena, with an offset
// per value. Used for pages of the table and for search results, so that holding many rows
// costs their bytes and a few more per value, not a string object per value.
class RowBlock final
{
public:
    explicit RowBlock(int columnCount = 0) : m_columns(columnCount) {}

    void clear();
    int rowCount() const { return m_columns ? int(m_starts.size() / m_columns) : 0; }
    int columnCount() const { return m_columns; }

    // Appends one row of columnCount values; a value without data (a default QByteArrayView)
    // is blank, one with data of no bytes is an empty text.
    void appendRow(const QByteArrayView *values);
    // Appends a row with every value blank.
    void appendBlankRow();

    bool isNull(int row, int column) const;
    QByteArrayView utf8(int row, int column) const;
    // The value as rows are written: a null view for a blank value, an empty but not null one
    // for an empty text (utf8() may give either for both).
    QByteArrayView value(int row, int column) const;
    // A blank value gives a null QString, an empty text an empty one.
    QString text(int row, int column) const;

    std::size_t byteSize() const;

private:
    void appendValue(const char *data, int size, bool null);

    int m_columns = 0;
    ReallocBuffer<char> m_bytes;
    // Start of each value in m_bytes; the top bit marks a blank value.
    ReallocBuffer<std::uint32_t> m_starts;
};
