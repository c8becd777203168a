#pragma once

#include "core/SubscriberRecord.h"
#include "postgres/PgAddress.h"

#include <QString>

class PasswordSource;
class PgSessionShare;

// Where the directory lives: a database file, or a table on a PostgreSQL server reached through
// a libpq connection string, read once, when the location is made. The program's one optional
// argument names it; without one it is SubscriberRecord::fileName() in the working directory.
class DirectoryLocation final
{
public:
    enum class Kind
    {
        File,
        Server
    };

    // SubscriberRecord::fileName() in the working directory.
    DirectoryLocation() = default;
    static DirectoryLocation file(const QString &path);
    static DirectoryLocation server(const QString &connectionString);
    // A connection string in one of libpq's forms ("postgresql://…", "postgres://…", or
    // "keyword=value …") is a server; anything else is a path to a file.
    static DirectoryLocation fromArgument(const QString &argument);
    static bool isConnectionString(const QString &argument);

    Kind kind() const { return m_kind; }
    bool isServer() const { return m_kind == Kind::Server; }
    // The file's path, or the connection string exactly as given.
    const QString &text() const { return m_text; }
    // A server's address as libpq read it; empty for a file.
    const PgAddress &address() const { return m_address; }
    // The directory as sentences name it: a file by its path; a server by its database and
    // host as libpq reads the string and its defaults ("базе данных «phones» на сервере
    // «db:5432»"). Never the connection string, which may hold a password.
    const QString &name() const { return isServer() ? m_address.name() : m_text; }
    // Shorter, where one word in quotes must do: a file's path, a server's database.
    const QString &shortName() const { return isServer() ? m_address.database() : m_text; }
    // The directory as the data tool's sentences name it: a file by its path in quotes; a
    // server by its database and its host, each quoted on its own ("в базе данных «phones» на
    // сервере «db:5432»"), so that quotes never nest. word is what the sentence calls the
    // directory, in the case it needs, for a server ("справочника" after "из"); a file's path
    // stands alone.
    QString inSentence(const QString &word = {}) const;

    // Whether both name one directory: files by their canonical paths where both exist (else by
    // their absolute paths), servers by the servers and database they lead to.
    // Given alike (the same kind and text, asked for passwords by the same source), so that one
    // storage serves both; sameDirectoryAs() is what tells whether two name one directory.
    bool operator==(const DirectoryLocation &other) const
    {
        return m_kind == other.m_kind && m_text == other.m_text &&
               m_passwords == other.m_passwords && m_share == other.m_share;
    }
    bool sameDirectoryAs(const DirectoryLocation &other) const;

    // Asked for a password when the server wants one that libpq could not find. May be null.
    PasswordSource *passwordSource() const { return m_passwords; }
    void setPasswordSource(PasswordSource *source) { m_passwords = source; }
    // Where a server's storages find the one session they share with the program's others.
    // May be null: each storage then has a session of its own.
    PgSessionShare *sessionShare() const { return m_share; }
    void setSessionShare(PgSessionShare *share) { m_share = share; }

private:
    DirectoryLocation(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind = Kind::File;
    QString m_text = SubscriberRecord::fileName();
    PgAddress m_address;
    PasswordSource *m_passwords = nullptr;
    PgSessionShare *m_share = nullptr;
};
