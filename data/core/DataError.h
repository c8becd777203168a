#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure of the data layer. The message is shown to the user as it stands: a Russian
// sentence saying what failed, with the database engine's own text after it where the engine
// is the one that failed. The kind lets code and tests tell failures apart without reading it.
class DataError final : public std::exception
{
public:
    enum class Kind
    {
        Engine,         // the engine refused or failed; the message carries its text
        ChangedByOther, // the row no longer holds what was shown: another user changed it
        DeletedByOther, // the row is gone: another user deleted it
        ReadOnly,       // a write refused: read-only data, file or folder
        Moved,          // the open file was replaced or deleted by someone else
        Busy,           // another program held the file past the wait
        Full,           // the disk, or the size the file may grow to, is full
        NotFound,       // the file, a column or a row asked for is not there
        NotDirectory,   // the file is there but is no directory this program may open
        TooLong,        // a statement ran past its bound and was stopped
        Unavailable,    // the operation needs an open dataset, or a row, that is not there
        NeedsPassword,  // the directory asks for a password that was not given or was wrong
        Refused         // a value the directory cannot hold: too long, or a character its
                        // encoding lacks; the message names the column
    };

    explicit DataError(QString message, Kind kind = Kind::Engine);

    Kind kind() const noexcept { return m_kind; }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override;

    // A failure that the engine reported: its kind, its own text (also the message until
    // explained() puts it in words the user can act on), a few words on what it means to the
    // user and what to do where they help, and its result code, whose meaning is the engine's.
    static DataError fromEngine(Kind kind, const QString &engineText, QString meaning = {},
                                int code = 0);

    // The engine's own text when the engine failed, else empty.
    const QString &engineText() const noexcept { return m_engineText; }
    // The engine's result code when the engine failed and gave one, else 0.
    int engineCode() const noexcept { return m_engineCode; }

    // The failure as the user reads it: what failed, then what is wrong and what to do where
    // the engine's implementation said so, then the engine's own text in brackets. A failure
    // already in the program's own words is kept as it is.
    DataError explained(const QString &whatFailed) const;
    // The same failure told in other words.
    DataError reworded(QString message) const;

private:
    QString m_message;
    QByteArray m_utf8;
    Kind m_kind = Kind::Engine;
    QString m_engineText;
    QString m_meaning;
    int m_engineCode = 0;
};
