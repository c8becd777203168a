#pragma once

#include <QString>

// A login role with a password of its own on the test server, with every right on the table of
// one directory (a database the fixture made); dropped with the object.
class ServerAccount final
{
public:
    ServerAccount(const QString &directory, const QString &password);
    ~ServerAccount();
    ServerAccount(const ServerAccount &) = delete;
    ServerAccount &operator=(const ServerAccount &) = delete;

    const QString &name() const { return m_name; }
    // The directory's connection string as this account, over TCP and with no password in it,
    // so that the server asks for one.
    QString connectionString() const;

    // The same with the password in it, in one of libpq's forms. Without a dbname the database
    // is libpq's default, which PGDATABASE must then name: database().
    enum class Form
    {
        Uri,
        Keywords,
        KeywordsWithoutDatabase
    };
    QString connectionString(Form form, const QString &password) const;
    QString database() const;

private:
    QString m_directory;
    QString m_name;
};
