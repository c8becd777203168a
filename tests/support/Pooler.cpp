/*
 * Runs pgbouncer in front of the PostgreSQL server that PGHOST and PGPORT name, so that tests can
 * connect through a pool. The constructor and addAccount() collect the lines of the auth file;
 * start() writes them with the configuration, gives the files to the postgres account, launches
 * the program and pings until it answers. The port is part of the configuration, so each attempt
 * writes the files anew. through() then points a connection string at the pooler.
 */
#include "Pooler.h"

#include "FreePort.h"
#include "PostgresAccount.h"
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <libpq-fe.h>

#include <signal.h>

namespace {

const char *const Program = "/usr/sbin/pgbouncer";

// A value as the auth file quotes it.
QString quotedForAuthFile(const QString &value)
{
    // A quote inside is doubled: a"b becomes "a""b".
    QString result = value;
    result.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + result + QLatin1Char('"');
}

} // namespace

// The account is read from the environment here, while start() checks PGPASSWORD again, so it must
// be set both times and not hidden by a NoStoredPassword. The password is kept in plain text,
// which lets pgbouncer check clients by SCRAM and also log in to the server with it.
Pooler::Pooler(Mode mode, int poolSize) : m_mode(mode), m_poolSize(poolSize)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    const QString user = qEnvironmentVariable("PGUSER", QStringLiteral("postgres"));
    m_users = quotedForAuthFile(user) + QLatin1Char(' ') +
              quotedForAuthFile(qEnvironmentVariable("PGPASSWORD")) + QLatin1Char('\n');
}

Pooler::~Pooler()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate(); // pgbouncer's immediate shutdown
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// readAll() empties the process's buffer, so the text is gathered in m_output and each call
// returns the whole log of the current attempt.
QString Pooler::log()
{
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output.trimmed();
}

// pgbouncer keeps a pool per database and user, here of at most m_poolSize server connections, as
// there is no reserve. With a size of 2 in session mode, a third client of the same pool waits
// until one of the first two disconnects, or fails after 20 s. The "*" entry passes any database
// name on to the server.
bool Pooler::writeFiles()
{
    QString server = qEnvironmentVariable("PGHOST");
    if (server.isEmpty())
        server = QStringLiteral("localhost");
    const QString serverPort = qEnvironmentVariable("PGPORT", QStringLiteral("5432"));
    // Its own log goes to stderr, which the test keeps; no socket file, no pid file: nothing
    // outside the folder.
    const QString config = QStringLiteral("[databases]\n"
                                          "* = host=%1 port=%2\n"
                                          "[pgbouncer]\n"
                                          "listen_addr = 127.0.0.1\n"
                                          "listen_port = %3\n"
                                          "unix_socket_dir =\n"
                                          "auth_type = scram-sha-256\n"
                                          "auth_file = %4\n"
                                          "pool_mode = %5\n"
                                          "default_pool_size = %6\n"
                                          "min_pool_size = 0\n"
                                          "reserve_pool_size = 0\n"
                                          "max_client_conn = 200\n"
                                          "server_login_retry = 1\n"
                                          // A client waiting for a session that never comes fails
                                          // the test in seconds rather than hanging it.
                                          "query_wait_timeout = 20\n"
                                          "log_connections = 0\n"
                                          "log_disconnections = 0\n")
                               .arg(server, serverPort)
                               .arg(m_port)
                               .arg(m_dir.filePath(QStringLiteral("users.txt")),
                                    m_mode == Mode::Session ? QStringLiteral("session")
                                                            : QStringLiteral("transaction"))
                               .arg(m_poolSize);
    const QString configPath = m_dir.filePath(QStringLiteral("pgbouncer.ini"));
    const QString usersPath = m_dir.filePath(QStringLiteral("users.txt"));
    if (!writeTextFile(configPath, config) || !writeTextFile(usersPath, m_users)) {
        m_failure = QStringLiteral("cannot write pgbouncer's files in %1").arg(m_dir.path());
        return false;
    }
    // Read by pgbouncer as the postgres account; the folder is the test's own.
    for (const QString &path : {m_dir.path(), configPath, usersPath}) {
        // The folder must go along with the files: QTemporaryDir opens it to its owner alone, so
        // another account could not reach what is inside.
        if (!PostgresAccount::giveAway(path)) {
            m_failure = QStringLiteral("cannot give %1 to the postgres account").arg(path);
            return false;
        }
    }
    return true;
}

bool Pooler::start()
{
    if (!QFileInfo(QString::fromLatin1(Program)).isExecutable()) {
        m_failure = QStringLiteral("%1 is missing: install Debian's package pgbouncer "
                                   "(scripts/deps does)")
                        .arg(QString::fromLatin1(Program));
        return false;
    }
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder for pgbouncer");
        return false;
    }
    if (qEnvironmentVariableIsEmpty("PGPASSWORD")) {
        m_failure = QStringLiteral("PGPASSWORD is not set: run the server tests under "
                                   "pg_virtualenv, as scripts/test does");
        return false;
    }
    if (!PostgresAccount::available(&m_failure))
        return false;
    // A port taken between the look and pgbouncer's bind is tried again with another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        if (m_port == 0) {
            m_failure = QStringLiteral("no free port on 127.0.0.1 for pgbouncer");
            return false;
        }
        // Text of an earlier attempt must not count: only "in use" in this attempt's output leads
        // to another port, and any other failure ends start().
        m_output.clear();
        if (writeFiles() && launch() && waitUntilReady())
            return true;
        if (!log().contains(QLatin1String("in use")))
            return false;
    }
    return false;
}

bool Pooler::launch()
{
    m_process.setWorkingDirectory(m_dir.path());
    PostgresAccount::prepare(m_process, SIGTERM);
    m_process.start(QString::fromLatin1(Program),
                    {m_dir.filePath(QStringLiteral("pgbouncer.ini"))});
    if (!m_process.waitForStarted(5000)) {
        m_failure = QStringLiteral("pgbouncer did not start: %1").arg(m_process.errorString());
        return false;
    }
    return true;
}

// PQping() needs no valid account, so the probe names none; it reports OK once the PostgreSQL
// protocol is answered, which a bare connection would not show. connect_timeout keeps one ping
// from using up the 10 s.
bool Pooler::waitUntilReady()
{
    const QByteArray probe =
        QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres connect_timeout=2")
            .arg(m_port)
            .toUtf8();
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning) {
            m_failure = QStringLiteral("pgbouncer ended at start (code %1): %2")
                            .arg(m_process.exitCode())
                            .arg(log());
            return false;
        }
        if (PQping(probe.constData()) == PQPING_OK)
            return true;
        QThread::msleep(50);
    }
    m_failure = QStringLiteral("pgbouncer does not accept connections on 127.0.0.1:%1 after "
                               "10 s: %2")
                    .arg(m_port)
                    .arg(log());
    return false;
}

// writeFiles() puts m_users on disk during start(), so a line added later would not reach the
// running pooler.
bool Pooler::addAccount(const QString &user, const QString &password)
{
    if (m_process.state() != QProcess::NotRunning) {
        m_failure = QStringLiteral("an account for the pooler must be added before start()");
        return false;
    }
    m_users += quotedForAuthFile(user) + QLatin1Char(' ') + quotedForAuthFile(password) +
               QLatin1Char('\n');
    return true;
}

QString Pooler::through(const QString &connectionString) const
{
    // Later keywords win in libpq's strings.
    return connectionString + QStringLiteral(" host=127.0.0.1 port=%1").arg(m_port);
}
