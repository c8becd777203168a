#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// Splits CSV bytes into records and fields as RFC 4180 describes: fields separated by commas,
// records by line breaks (CRLF, LF or a lone CR), a field in double quotes may hold commas,
// line breaks and doubled quotes. Lines with nothing on them are skipped. Works on bytes, so it
// serves every encoding whose commas, quotes and line breaks are the ASCII ones.
class CsvReader final
{
public:
    struct Field
    {
        QByteArrayView bytes; // without the quotes, doubled quotes made single
        bool quoted = false;
    };

    explicit CsvReader(QByteArrayView data) : m_data(data) {}

    // Reads the next record; false at the end of the data. Throws CsvError on broken quoting.
    bool next();
    // The fields of the record just read; valid until the next call.
    const std::vector<Field> &fields() const { return m_fields; }
    // The line where the record just read starts, from 1.
    qint64 line() const { return m_recordLine; }
    // Bytes consumed so far.
    qsizetype position() const { return m_pos; }

private:
    struct Span
    {
        qsizetype offset = 0;
        qsizetype size = 0;
        bool quoted = false;
    };

    bool atLineBreak() const;
    void skipLineBreak();
    void readQuoted();
    void readPlain();

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    qint64 m_line = 1;
    qint64 m_recordLine = 0;
    QByteArray m_buffer; // the current record's field bytes, one after another
    std::vector<Span> m_spans;
    std::vector<Field> m_fields;
};
