#pragma once

#include <QString>

#include <exception>

// A failure of the data layer. The message is shown to the user as it stands, so it carries the
// database engine's own text where the engine is the one that failed.
class DataError final : public std::exception
{
public:
    explicit DataError(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override;

private:
    QString m_message;
    QByteArray m_utf8;
};
