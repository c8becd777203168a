/*
 * Builds a primary and a streaming standby out of the installed PostgreSQL programs, and lets a
 * test fill them and fail over. start() has to succeed first: it sets the program folder, the data
 * folders and the ports that the other methods use. Changes go to the primary through run(), which
 * opens a connection of its own for each call, and waitForStandby() then polls until the standby
 * has caught up. A fail-over is stopPrimaryImmediately() followed by promoteStandby(); after it
 * waitForStandby() cannot succeed, as it asks the primary for its position.
 */
#include "ReplicaPair.h"

#include "FreePort.h"
#include "PostgresAccount.h"
#include "core/SubscriberRecord.h"
#include "postgres/PgStatements.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <libpq-fe.h>

#include <signal.h>

#include <vector>

namespace {

QString connectionFailure(PGconn *conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).simplified();
}

} // namespace

ReplicaPair::ReplicaPair()
{
    m_primary.process.setProcessChannelMode(QProcess::MergedChannels);
    m_standby.process.setProcessChannelMode(QProcess::MergedChannels);
}

ReplicaPair::~ReplicaPair()
{
    // Both have to be down before m_dir, which is destroyed after this body, removes their data
    // folders.
    stopServer(m_standby);
    stopServer(m_primary);
}

QString ReplicaPair::binary(const QString &name) const
{
    return m_bin + QLatin1Char('/') + name;
}

QString ReplicaPair::connection(int port, const QString &database) const
{
    return QStringLiteral("host=127.0.0.1 port=%1 user=postgres dbname=%2").arg(port).arg(database);
}

QString ReplicaPair::primary(const QString &database) const
{
    return connection(m_primary.port, database);
}

QString ReplicaPair::standby(const QString &database) const
{
    return connection(m_standby.port, database);
}

QString ReplicaPair::eitherServer(const QString &database) const
{
    // libpq pairs hosts and ports by position, so the address is given twice, and tries them in
    // order. A server that is read-only, as a standby is, is passed over.
    return QStringLiteral("host=127.0.0.1,127.0.0.1 port=%1,%2 target_session_attrs=read-write "
                          "user=postgres dbname=%3")
        .arg(m_primary.port)
        .arg(m_standby.port)
        .arg(database);
}

bool ReplicaPair::start()
{
    const QString version = qEnvironmentVariable("PGVERSION");
    m_bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
    if (version.isEmpty() || !QFileInfo(binary(QStringLiteral("initdb"))).isExecutable()) {
        m_failure = QStringLiteral("no initdb in %1: PGVERSION (set by pg_virtualenv) must name "
                                   "an installed PostgreSQL")
                        .arg(m_bin);
        return false;
    }
    if (!m_dir.isValid() || !PostgresAccount::available(&m_failure))
        return false;
    // Before initdb, which runs as that account and creates the data folder in here.
    if (!PostgresAccount::giveAway(m_dir.path())) {
        m_failure = QStringLiteral("cannot give %1 to the postgres account").arg(m_dir.path());
        return false;
    }
    m_primary.data = m_dir.filePath(QStringLiteral("primary"));
    m_standby.data = m_dir.filePath(QStringLiteral("standby"));
    QString output;
    // Loopback is trusted: the folder and the servers are this test's alone.
    if (!PostgresAccount::run(binary(QStringLiteral("initdb")),
                              {QStringLiteral("-D"), m_primary.data, QStringLiteral("-U"),
                               QStringLiteral("postgres"), QStringLiteral("--auth=trust"),
                               QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=C"),
                               QStringLiteral("--no-sync")},
                              m_dir.path(), &output)) {
        m_failure = QStringLiteral("initdb failed: %1").arg(output);
        return false;
    }
    // pg_basebackup copies from a running server, so the primary has to answer first.
    if (!startServer(m_primary))
        return false;
    // -R writes the standby's settings into the copy, with the connection used here, so the
    // primary must keep this port. -X stream brings the WAL written during the copy, and -c fast
    // asks for the checkpoint at once instead of a spread one.
    if (!PostgresAccount::run(binary(QStringLiteral("pg_basebackup")),
                              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("-p"), QString::number(m_primary.port),
                               QStringLiteral("-U"), QStringLiteral("postgres"),
                               QStringLiteral("-D"), m_standby.data, QStringLiteral("-R"),
                               QStringLiteral("-X"), QStringLiteral("stream"), QStringLiteral("-c"),
                               QStringLiteral("fast"), QStringLiteral("--no-sync")},
                              m_dir.path(), &output)) {
        m_failure = QStringLiteral("pg_basebackup failed: %1").arg(output);
        return false;
    }
    return startServer(m_standby) && waitForStandby();
}

bool ReplicaPair::startServer(Server &server)
{
    // A port taken between the look and the server's bind is tried again with another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        server.port = freePort();
        PostgresAccount::prepare(server.process, SIGQUIT); // SIGQUIT: immediate shutdown
        server.process.setWorkingDirectory(m_dir.path());
        // -k puts the Unix socket into the test's own folder, which the account can write to.
        // fsync=off gives up durability in a crash of the machine for speed, which data thrown
        // away with the test can bear.
        server.process.start(binary(QStringLiteral("postgres")),
                             {QStringLiteral("-D"), server.data, QStringLiteral("-p"),
                              QString::number(server.port), QStringLiteral("-k"), m_dir.path(),
                              QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                              QStringLiteral("-c"), QStringLiteral("fsync=off"),
                              QStringLiteral("-c"), QStringLiteral("shared_buffers=16MB"),
                              QStringLiteral("-c"), QStringLiteral("max_connections=30"),
                              QStringLiteral("-c"), QStringLiteral("logging_collector=off")});
        if (!server.process.waitForStarted(5000)) {
            m_failure =
                QStringLiteral("postgres did not start: %1").arg(server.process.errorString());
            return false;
        }
        if (waitUntilAccepting(server, false))
            return true;
        const QString said = QString::fromLocal8Bit(server.process.readAll());
        m_failure += QLatin1Char(' ') + said.trimmed();
        // Only output that speaks of something in use leads to another attempt, with a new port;
        // other failures end here.
        if (!said.contains(QLatin1String("in use")))
            return false;
        stopServer(server);
    }
    return false;
}

// Connects anew about every 50 ms for up to 30 s. Without writable an answer is enough, so a
// standby passes; with it the server must also have left recovery, which is what a promotion
// brings about.
bool ReplicaPair::waitUntilAccepting(const Server &server, bool writable)
{
    const QByteArray probe = connection(server.port, QStringLiteral("postgres")).toUtf8();
    const QDeadlineTimer deadline(30000);
    QString last;
    while (!deadline.hasExpired()) {
        if (server.process.state() == QProcess::NotRunning) {
            m_failure = QStringLiteral("the server in %1 ended (code %2):")
                            .arg(server.data)
                            .arg(server.process.exitCode());
            return false;
        }
        PGconn *conn = PQconnectdb(probe.constData());
        if (PQstatus(conn) == CONNECTION_OK) {
            PGresult *result = PQexec(conn, "SELECT pg_is_in_recovery()");
            const bool inRecovery = PQresultStatus(result) == PGRES_TUPLES_OK &&
                                    QByteArray(PQgetvalue(result, 0, 0)) == "t";
            PQclear(result);
            PQfinish(conn);
            if (!writable || !inRecovery)
                return true;
            last = QStringLiteral("still in recovery");
        } else {
            last = connectionFailure(conn);
            PQfinish(conn);
        }
        QThread::msleep(50);
    }
    m_failure = QStringLiteral("the server on port %1 does not %2 after 30 s: %3")
                    .arg(server.port)
                    .arg(writable ? QStringLiteral("take writes") : QStringLiteral("answer"), last);
    return false;
}

// SIGQUIT makes postgres shut down without a checkpoint, which is quick and leaves recovery to a
// next start, if there is one. SIGKILL follows only when 10 s were not enough. Does nothing for a
// server that was not started.
void ReplicaPair::stopServer(Server &server)
{
    if (server.process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(server.process.processId()), SIGQUIT);
    if (!server.process.waitForFinished(10000)) {
        server.process.kill();
        server.process.waitForFinished(5000);
    }
}

// The statements are sent one by one with no transaction around them, as CREATE DATABASE demands;
// what succeeded before an error therefore stays. Then rowStatement runs once for each row, with
// the row's values as its parameters.
bool ReplicaPair::run(const QString &connectionString, const QStringList &statements,
                      const QList<QStringList> &parameterRows, const QString &rowStatement)
{
    PGconn *conn = PQconnectdb(connectionString.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        m_failure = QStringLiteral("no connection to %1: %2")
                        .arg(connectionString, connectionFailure(conn));
        PQfinish(conn);
        return false;
    }
    auto check = [&](PGresult *result, const QString &sql) {
        const ExecStatusType status = PQresultStatus(result);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok)
            m_failure = QStringLiteral("%1: %2").arg(
                sql, QString::fromUtf8(PQresultErrorMessage(result)).simplified());
        PQclear(result);
        return ok;
    };
    bool ok = true;
    for (const QString &sql : statements) {
        ok = check(PQexec(conn, sql.toUtf8().constData()), sql);
        if (!ok)
            break;
    }
    for (int r = 0; ok && r < parameterRows.size(); ++r) {
        // values owns the UTF-8 bytes that pointers refers to, so both live until the call below
        // has returned.
        std::vector<QByteArray> values;
        std::vector<const char *> pointers;
        for (const QString &v : parameterRows[r])
            values.push_back(v.toUtf8());
        // A null QString is sent as SQL NULL, an empty one as an empty text: "a", QString() and ""
        // give 'a', NULL and ''.
        for (int i = 0; i < parameterRows[r].size(); ++i)
            pointers.push_back(parameterRows[r][i].isNull() ? nullptr
                                                            : values[std::size_t(i)].constData());
        ok = check(PQexecParams(conn, rowStatement.toUtf8().constData(), int(pointers.size()),
                                nullptr, pointers.data(), nullptr, nullptr, 0),
                   rowStatement);
    }
    PQfinish(conn);
    return ok;
}

// A null result means failure or no row. An SQL NULL comes back as an empty string that is not
// null, as PQgetvalue gives "" for it, so isNull() tells the two apart.
QString ReplicaPair::value(const QString &connectionString, const QString &sql)
{
    PGconn *conn = PQconnectdb(connectionString.toUtf8().constData());
    QString result;
    if (PQstatus(conn) != CONNECTION_OK) {
        m_failure = connectionFailure(conn);
    } else {
        PGresult *answer = PQexec(conn, sql.toUtf8().constData());
        if (PQresultStatus(answer) == PGRES_TUPLES_OK && PQntuples(answer) > 0)
            result = QString::fromUtf8(PQgetvalue(answer, 0, 0));
        else
            m_failure = QStringLiteral("%1: %2").arg(
                sql, QString::fromUtf8(PQresultErrorMessage(answer)).simplified());
        PQclear(answer);
    }
    PQfinish(conn);
    return result;
}

// The name goes into the SQL unquoted, where the server folds it to lower case, but connection
// strings take it as written; so it has to be a plain lower-case identifier.
bool ReplicaPair::createDatabase(const QString &database)
{
    return run(primary(QStringLiteral("postgres")),
               {QStringLiteral("CREATE DATABASE %1").arg(database)}) &&
           waitForStandby();
}

bool ReplicaPair::createDirectory(const QString &database, const QList<QStringList> &rows)
{
    if (!run(primary(QStringLiteral("postgres")),
             {QStringLiteral("CREATE DATABASE %1").arg(database)}))
        return false;
    // Markers and columns are built in the same order, so $1 belongs to column 0, $2 to column 1
    // and so on.
    QStringList markers;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        markers << QStringLiteral("$%1").arg(c + 1);
    QStringList columns;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        columns << QLatin1Char('"') + SubscriberRecord::name(c) + QLatin1Char('"');
    const QString insert =
        QStringLiteral("INSERT INTO \"RedEzo\" (%1) VALUES (%2)")
            .arg(columns.join(QLatin1String(", ")), markers.join(QLatin1String(", ")));
    QList<QStringList> full;
    for (QStringList row : rows) {
        // A short row is filled up with null strings, which run() sends as NULL, because the
        // statement needs a value for each marker: a row of two values leaves the columns from the
        // third on NULL.
        while (row.size() < SubscriberRecord::ColumnCount)
            row << QString();
        full << row;
    }
    return run(primary(database),
               QStringList{PgStatements::createTableStatement()} +
                   PgStatements::versionStatements(QStringLiteral("public")),
               full, insert) &&
           waitForStandby();
}

bool ReplicaPair::waitForStandby()
{
    // The target is read once, so writes made during the wait do not move it.
    const QString written =
        value(primary(QStringLiteral("postgres")), QStringLiteral("SELECT pg_current_wal_lsn()"));
    if (written.isNull())
        return false;
    // Positions are compared as numbers, not as text, where 0/9000000 would come after 0/10000000.
    // While the standby has replayed nothing yet the function gives NULL, which does not count as
    // "t".
    const QString replayed =
        QStringLiteral("SELECT pg_last_wal_replay_lsn() >= '%1'::pg_lsn").arg(written);
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (value(standby(QStringLiteral("postgres")), replayed) == QLatin1String("t"))
            return true;
        QThread::msleep(50);
    }
    m_failure = QStringLiteral("the standby has not replayed the primary's WAL up to %1 after "
                               "30 s (%2)")
                    .arg(written, m_failure);
    return false;
}

bool ReplicaPair::stopPrimaryImmediately()
{
    QString output;
    if (!PostgresAccount::run(binary(QStringLiteral("pg_ctl")),
                              {QStringLiteral("stop"), QStringLiteral("-D"), m_primary.data,
                               QStringLiteral("-m"), QStringLiteral("immediate"),
                               QStringLiteral("-w")},
                              m_dir.path(), &output)) {
        m_failure = QStringLiteral("pg_ctl stop -m immediate failed: %1").arg(output);
        return false;
    }
    // pg_ctl has waited for the end already; this lets QProcess notice it, so that the
    // destructor's stopServer() finds nothing to do.
    m_primary.process.waitForFinished(10000);
    return true;
}

bool ReplicaPair::promoteStandby()
{
    QString output;
    if (!PostgresAccount::run(
            binary(QStringLiteral("pg_ctl")),
            {QStringLiteral("promote"), QStringLiteral("-D"), m_standby.data, QStringLiteral("-w")},
            m_dir.path(), &output)) {
        m_failure = QStringLiteral("pg_ctl promote failed: %1").arg(output);
        return false;
    }
    // The standby answers reads before the promotion too, so the check has to be for writes.
    return waitUntilAccepting(m_standby, true);
}
