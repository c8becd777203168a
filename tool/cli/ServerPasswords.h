#pragma once

#include "core/PasswordSource.h"

#include <QString>

#include <vector>

// The data tool's answer when a server wants a password that libpq found nowhere (the
// connection string, PGPASSWORD, the password file, the service file): asked on the terminal
// without echo, as psql asks, once per server and account in a run. The answer serves every
// later connection of the run to that server, is never written anywhere and is overwritten when
// this object goes. A refused answer is not asked again, as psql does not: the run fails with
// the server's words. Without a terminal (standard input is none: cron, a unit, a script's
// pipe) nothing is asked, and the run fails with a sentence naming where libpq reads a password.
class ServerPasswords final : public PasswordSource
{
public:
    ServerPasswords() = default;
    ~ServerPasswords() override;
    ServerPasswords(const ServerPasswords &) = delete;
    ServerPasswords &operator=(const ServerPasswords &) = delete;

    std::optional<QString> password(const QString &server, const QString &user) override;
    void refused(const QString &serverText) override;

    // The question on the terminal, as psql's, in Russian; server is how messages name the
    // server and database ("базе данных «phones» на сервере «db:5432»").
    static QString prompt(const QString &server, const QString &user);

private:
    struct Answer
    {
        QString server;
        QString user;
        QString password; // empty once refused
        QString refusal;  // the server's text when it refused the password
    };

    std::vector<Answer> m_answers;
    std::size_t m_last = 0; // the answer given last, which a refusal is about; past the end for none
};
