#pragma once

#include <QString>

#include <optional>

// Asked by the server storage for a password that libpq could not find in the connection
// string, the environment or the password file. The answer is used for this run only: the data
// layer passes it to libpq as a connection parameter and never stores, logs or shows it. Every
// connection of the run asks (the directory and each search have their own), so a source may
// give a password the server has taken again without asking the user.
class PasswordSource
{
public:
    virtual ~PasswordSource() = default;

    // The password for the account on that server; nothing when the user declines.
    virtual std::optional<QString> password(const QString &server, const QString &user) = 0;
    // The server refused the last password given, saying why in serverText (libpq's text, which
    // never holds the password): the next call asks the user again.
    virtual void refused(const QString &serverText) = 0;
};
