#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A primary server and a streaming standby of its own (not the environment's server), on
// loopback, in a private temporary folder where loopback is trusted: made with initdb and
// pg_basebackup of the version that PGVERSION names, as an organisation runs a replica
// beside its server. Both servers end with the object, and with the test process should it
// die; the folder is removed.
class ReplicaPair final
{
public:
    ReplicaPair();
    ~ReplicaPair();
    ReplicaPair(const ReplicaPair &) = delete;
    ReplicaPair &operator=(const ReplicaPair &) = delete;

    // Makes both servers and waits until both accept connections, the standby replaying the
    // primary's changes. False, with failure() saying why, when a step fails.
    bool start();
    const QString &failure() const { return m_failure; }

    // A new database on the primary without the directory's table; true once the standby has
    // replayed it.
    bool createDatabase(const QString &database);
    // A new database on the primary holding the directory's table, made as the program makes
    // it, with these rows; true once the standby has replayed it.
    bool createDirectory(const QString &database, const QList<QStringList> &rows);
    // True once the standby has replayed everything the primary has written so far.
    bool waitForStandby();

    QString primary(const QString &database) const;
    QString standby(const QString &database) const;
    // Both servers, the one that takes writes chosen by libpq: what a client that must follow
    // a fail-over is given.
    QString eitherServer(const QString &database) const;

    // The primary ends as on a power cut (pg_ctl stop -m immediate).
    bool stopPrimaryImmediately();
    // The standby becomes the primary; true once it takes writes.
    bool promoteStandby();

private:
    struct Server
    {
        QString data;
        int port = 0;
        QProcess process;
    };

    QString binary(const QString &name) const;
    bool startServer(Server &server);
    void stopServer(Server &server);
    bool waitUntilAccepting(const Server &server, bool writable);
    QString connection(int port, const QString &database) const;
    // Runs statements on a server; false with failure() on the first error.
    bool run(const QString &connectionString, const QStringList &statements,
             const QList<QStringList> &parameterRows = {}, const QString &rowStatement = {});
    // The first value of a query's first row, or a null QString with failure().
    QString value(const QString &connectionString, const QString &sql);

    QTemporaryDir m_dir;
    QString m_bin;
    Server m_primary;
    Server m_standby;
    QString m_failure;
};
