#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// A PostgreSQL server's connection string as libpq reads it, read once where the program is
// given it: its keywords and values, handed to libpq as they are, and the server and database
// they lead to, from them and libpq's defaults (the environment's included). Nothing it tells
// of itself holds a value beyond those, such as a password.
class PgAddress final
{
public:
    using Setting = std::pair<QByteArray, QByteArray>;

    PgAddress() = default;
    // A string in one of libpq's forms ("postgresql://…", "keyword=value …"); anything else is,
    // as libpq takes it, a database's name. A string libpq cannot read keeps libpq's reason,
    // which connecting tells.
    static PgAddress parse(const QString &connectionString);

    // The keywords and values the string gives, in libpq's order of its keywords.
    const std::vector<Setting> &settings() const { return m_settings; }
    // libpq's reason when it could not read the string; empty when it could.
    const QString &parseError() const { return m_parseError; }

    // "host:port", or the host alone without a port; one per host.
    const QStringList &servers() const { return m_servers; }
    // The user's name when neither the string nor the defaults give one.
    const QString &database() const { return m_database; }
    const QString &user() const { return m_user; }
    // The server and the database as messages name them: "базе данных «DB» на сервере
    // «HOST:PORT»", or "… на серверах «HOST1:PORT1», «HOST2:PORT2»" for several hosts.
    const QString &name() const { return m_name; }

    // Whether both lead to one database: the same servers and database, through the same
    // service (whose file may name other servers than the defaults).
    bool sameDatabaseAs(const PgAddress &other) const;

private:
    std::vector<Setting> m_settings;
    QString m_parseError;
    QStringList m_servers;
    QString m_database;
    QString m_user;
    QString m_service;
    QString m_name;
};
