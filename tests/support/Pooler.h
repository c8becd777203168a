#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A pgbouncer of the test's own on loopback, in front of the server that the libpq environment
// names (PGHOST, PGPORT, PGUSER, PGPASSWORD: pg_virtualenv's server in the test run), as an
// organisation puts one before its server. Every database of that server is reachable through
// it, so a fixture's directory is too. The pools are small, so that clients really share the
// server's sessions. Stopped, and its files removed, when the object ends; when the test
// process itself dies, pgbouncer is ended with it.
class Pooler final
{
public:
    enum class Mode
    {
        // A server session serves one client for its whole connection.
        Session,
        // A server session serves one client for one transaction, then the next client.
        Transaction
    };

    // poolSize: server sessions per database and user. In transaction mode 1 makes every
    // client of a directory share one session; in session mode it must cover the clients that
    // are connected at once, or the last one waits.
    Pooler(Mode mode, int poolSize);
    ~Pooler();
    Pooler(const Pooler &) = delete;
    Pooler &operator=(const Pooler &) = delete;

    // Starts pgbouncer and waits until it accepts connections. False, with failure() saying
    // why, when pgbouncer is missing or does not come up.
    bool start();
    const QString &failure() const { return m_failure; }

    // Lets an account of the server (a ServerAccount) log in through the pooler with its
    // password; the pooler logs in to the server with the same. The server's superuser of the
    // environment may always log in. Called before start(); false, with failure(), after it.
    bool addAccount(const QString &user, const QString &password);

    // A connection string of the server (a Fixture's directory, or a ServerAccount's string)
    // made to lead through the pooler instead.
    QString through(const QString &connectionString) const;
    int port() const { return m_port; }
    // What pgbouncer wrote so far: its log, for a failure's message.
    QString log();

private:
    bool writeFiles();
    bool launch();
    bool waitUntilReady();

    Mode m_mode = Mode::Transaction;
    int m_poolSize = 1;
    int m_port = 0;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_users; // the auth file's lines
    QString m_output;
    QString m_failure;
};
