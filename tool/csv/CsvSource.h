#pragma once

#include "common/TextDecoder.h"
#include "core/SubscriberRecord.h"
#include "csv/CsvReader.h"

#include <QByteArrayView>

#include <vector>

class QIODevice;

// The subscribers in a CSV file: the header row names the columns (in any order, letter case
// ignored, spaces around a name ignored; a column the header leaves out is blank in every
// row), every other record is one subscriber. An empty field is a blank value and a quoted
// empty field ("") an empty text, so that an exported blank and an exported empty text both
// come back as they were. Widths count characters as the program's entry fields do (UTF-16
// units, one per letter of any alphabet in use here), not bytes. Every fault throws CsvError
// naming the line where its record starts; a value is quoted in a message only in part.
class CsvSource final
{
public:
    // data is the whole file; a UTF-8 byte order mark at its start is skipped.
    CsvSource(QByteArrayView data, TextDecoder::Encoding encoding);
    // The file is read from device, which holds size bytes.
    CsvSource(QIODevice *device, qint64 size, TextDecoder::Encoding encoding);

    // Reads the next subscriber into record; false after the last one.
    bool next(SubscriberRecord &record);
    qint64 line() const { return m_reader.line(); }
    qint64 position() const { return m_reader.position(); }
    qint64 size() const { return m_size; }

private:
    void start();
    void readHeader();
    void checkNotAHeader();
    // column is the table column the bytes are for, or -1 for the header.
    QString decode(QByteArrayView bytes, int column);
    // Notes whether the bytes are valid UTF-8, for a file read in a code page.
    void probeUtf8(QByteArrayView bytes);

    CsvReader m_reader;
    TextDecoder m_decoder;
    qint64 m_size = 0;
    std::vector<int> m_columns; // table column of each CSV field
    bool m_allUtf8 = true;      // every byte so far is valid UTF-8
    bool m_multiByte = false;   // and some of it is beyond ASCII
};
