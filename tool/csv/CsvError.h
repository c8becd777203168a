#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A CSV file that cannot be imported, with the line where the faulty record starts (counted
// from 1; 0 when the fault is in the file as a whole).
class CsvError final : public std::exception
{
public:
    enum class Kind
    {
        Empty,         // no header row
        Header,        // unknown, repeated or unnamed column
        BrokenQuoting, // a quote out of place, or a quoted value never closed
        FieldCount,    // not as many fields as the header names
        Encoding,      // bytes that are no text in the file's encoding
        TooLong,       // a value longer than its column's width
        Changed        // the file changed, or could not be read, while it was read
    };

    CsvError(Kind kind, qint64 line, QString message);

    Kind kind() const noexcept { return m_kind; }
    qint64 line() const noexcept { return m_line; }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override;

private:
    Kind m_kind;
    qint64 m_line;
    QString m_message;
    QByteArray m_utf8;
};
