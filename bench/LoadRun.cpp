#include "LoadRun.h"

#include "LoadClient.h"
#include "ServerFloor.h"
#include "core/SubscriberRecord.h"
#include "demo/DemoDirectory.h"
#include "directory/DirectoryLocation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct Post
{
    int client = 0;
    int row = 0;
    QString before; // empty for a blank value
    QString after;
    QString outcome; // "ok", "conflict", or "error …"
};

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

double percentile(std::vector<double> &values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at =
        std::min(values.size() - 1, std::size_t(std::ceil(share * double(values.size())) - 1));
    return values[at];
}

// A row's history as the committed posts tell it: each post was made against the value read
// when its edit began, so the committed ones form one chain from the first value to the last.
// Returns the problems found.
QStringList checkRow(int row, const QString &first, const QString &last,
                     const std::vector<const Post *> &posts, bool shared)
{
    QStringList problems;
    QMap<QString, const Post *> committedFrom;
    for (const Post *post : posts) {
        if (post->outcome != QLatin1String("ok"))
            continue;
        if (committedFrom.contains(post->before))
            problems << QStringLiteral("row %1: posts of clients %2 and %3 were both committed "
                                       "over \"%4\": one of them was lost")
                            .arg(row)
                            .arg(committedFrom[post->before]->client)
                            .arg(post->client)
                            .arg(post->before);
        committedFrom.insert(post->before, post);
    }
    QString value = first;
    int followed = 0;
    while (const Post *next = committedFrom.value(value)) {
        value = next->after;
        if (++followed > int(posts.size()))
            break;
    }
    if (followed != committedFrom.size())
        problems << QStringLiteral("row %1: %2 posts reported committed, %3 of them in the "
                                   "row's history")
                        .arg(row)
                        .arg(committedFrom.size())
                        .arg(followed);
    if (value != last)
        problems << QStringLiteral("row %1 holds \"%2\", but the last committed post wrote \"%3\"")
                        .arg(row)
                        .arg(last, value);
    for (const Post *post : posts) {
        if (post->outcome == QLatin1String("conflict")) {
            const Post *change = committedFrom.value(post->before);
            if (!shared || !change || change->client == post->client)
                problems << QStringLiteral("row %1: client %2's post was refused as changed by "
                                           "another user, but no other client changed \"%3\"")
                                .arg(row)
                                .arg(post->client)
                                .arg(post->before);
        } else if (post->outcome != QLatin1String("ok")) {
            problems << QStringLiteral("row %1: client %2's post failed: %3")
                            .arg(row)
                            .arg(post->client)
                            .arg(post->outcome);
        }
    }
    return problems;
}

// Drops the run's database when it ends, also when something fails.
class DroppedAtEnd final
{
public:
    DroppedAtEnd(QString base, QString database)
        : m_base(std::move(base)), m_database(std::move(database))
    {}
    ~DroppedAtEnd()
    {
        if (m_database.isEmpty())
            return;
        try {
            ServerFloor::dropDatabase(m_base, m_database);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "kelvo-bench: %s\n", error.what());
        }
    }
    DroppedAtEnd(const DroppedAtEnd &) = delete;
    DroppedAtEnd &operator=(const DroppedAtEnd &) = delete;

private:
    QString m_base;
    QString m_database;
};

// Sessions on the connection's database other than its own.
int sessionsSeenBy(pg_conn *conn)
{
    // One row a session.
    return int(
        ServerFloor::exec(conn, QStringLiteral("SELECT 1 FROM pg_catalog.pg_stat_activity "
                                               "WHERE datname = pg_catalog.current_database() AND "
                                               "pid <> pg_catalog.pg_backend_pid()")));
}

int serverSessions(const QString &directory)
{
    pg_conn *conn = ServerFloor::connect(directory);
    const int sessions = sessionsSeenBy(conn);
    ServerFloor::finish(conn);
    return sessions;
}

} // namespace

LoadRun::LoadRun(QString base, int clients, int seconds, int rows, bool keep, int idle)
    : m_base(std::move(base)), m_clients(std::max(1, clients)), m_seconds(std::max(1, seconds)),
      m_rows(rows), m_keep(keep), m_idle(std::max(0, idle))
{}

bool LoadRun::run()
{
    QTextStream out(stdout);
    const int checked = LoadClient::SharedRows + m_clients * LoadClient::OwnRows;
    if (m_rows < checked) {
        out << "kelvo-bench: " << m_clients << " clients need at least " << checked << " rows\n";
        return false;
    }
    const QString database = m_keep ? QStringLiteral("kelvo_load_%1").arg(m_rows)
                                    : QStringLiteral("kelvo_load_%1_%2").arg(m_rows).arg(getpid());
    const QString directory = ServerFloor::withDatabase(m_base, database);
    if (!m_keep || !ServerFloor::databaseExists(m_base, database)) {
        ServerFloor::dropDatabase(m_base, database);
        ServerFloor::createDatabase(m_base, database);
        DemoDirectory::write(DirectoryLocation::server(directory), m_rows);
    }
    const QString column = SubscriberRecord::name(LoadClient::editedColumn());
    const DroppedAtEnd dropped(m_base, m_keep ? QString() : database);
    pg_conn *conn = ServerFloor::connect(directory);
    QStringList first;
    try {
        // As the server's autovacuum leaves the tables some time after a load, so that the
        // clients do not meet its first pass over a million rows half-way through the run.
        ServerFloor::exec(conn, QStringLiteral("VACUUM ANALYZE"));
        first = ServerFloor::columnValues(conn, column, checked);
    } catch (...) {
        ServerFloor::finish(conn);
        throw;
    }
    ServerFloor::finish(conn);

    // The run's mark in every value its posts write, so that a kept database's values of
    // earlier runs never pass for this run's.
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch() / 100 % 60466176, 36);
    QTemporaryDir files;
    // The idle programs open first, a hundred to a process, spread over OPEN seconds so that
    // the server never sees them all at once, and are left until their sessions ended.
    std::vector<std::unique_ptr<QProcess>> idlers;
    const int perIdler = 100;
    const int openSeconds = std::max(2, m_idle / 20);
    const int quietMs = 1000;
    int idleSessions = 0;
    if (m_idle > 0) {
        for (int k = 0, left = m_idle; left > 0; ++k, left -= perIdler) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--idle-client"),
                            QStringLiteral("%1,%2,%3,%4")
                                .arg(std::min(left, perIdler))
                                .arg(openSeconds)
                                .arg(openSeconds + m_seconds + 600)
                                .arg(quietMs),
                            directory, files.filePath(QStringLiteral("idle%1").arg(k))});
            idlers.push_back(std::move(process));
        }
        QThread::msleep(static_cast<unsigned long>(openSeconds * 1000 + 3 * quietMs));
        idleSessions = serverSessions(directory);
    }
    const QString loadBefore = loadAverage();
    std::vector<std::unique_ptr<QProcess>> clients;
    QElapsedTimer wall;
    wall.start();
    for (int k = 0; k < m_clients; ++k) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--load-client"),
                        QStringLiteral("%1,%2,%3").arg(k).arg(m_seconds).arg(run), directory,
                        files.filePath(QStringLiteral("client%1").arg(k))});
        clients.push_back(std::move(process));
    }
    // The server's sessions on the run's database, looked at four times a second meanwhile.
    int mostSessions = 0;
    if (m_idle > 0) {
        pg_conn *look = ServerFloor::connect(directory);
        const auto running = [&] {
            return std::any_of(clients.begin(), clients.end(), [](const auto &process) {
                return process->state() != QProcess::NotRunning;
            });
        };
        while (running() && wall.elapsed() < (m_seconds + 300) * 1000LL) {
            mostSessions = std::max(mostSessions, sessionsSeenBy(look));
            for (const auto &process : clients)
                process->waitForFinished(250 / int(clients.size()) + 1);
        }
        ServerFloor::finish(look);
    }
    bool clientsOk = true;
    for (const auto &process : clients) {
        // A process already seen ending is not waited for again: that wait would fail.
        const bool ended = process->state() == QProcess::NotRunning ||
                           process->waitForFinished((m_seconds + 300) * 1000);
        if (!ended || process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
            clientsOk = false;
    }
    const double seconds = wall.nsecsElapsed() / 1e9;
    const QString loadAfter = loadAverage();
    int idleOpened = 0;
    QStringList idleProblems;
    for (std::size_t k = 0; k < idlers.size(); ++k) {
        idlers[k]->kill();
        idlers[k]->waitForFinished(10000);
        QFile file(files.filePath(QStringLiteral("idle%1").arg(k)));
        if (!file.open(QIODevice::ReadOnly)) {
            idleProblems << QStringLiteral("idle process %1 left no record").arg(k);
            continue;
        }
        QTextStream in(&file);
        QString line;
        while (in.readLineInto(&line)) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f[0] == QLatin1String("O") && f.size() == 3)
                idleOpened += f[1].toInt();
            else if (f[0] == QLatin1String("F"))
                idleProblems
                    << QStringLiteral("an idle program failed to open: %1").arg(f.value(1));
        }
    }

    QMap<QString, std::vector<double>> times;
    std::vector<Post> posts;
    QStringList problems;
    for (int k = 0; k < m_clients; ++k) {
        QFile file(files.filePath(QStringLiteral("client%1").arg(k)));
        if (!file.open(QIODevice::ReadOnly)) {
            problems << QStringLiteral("client %1 left no record").arg(k);
            continue;
        }
        QTextStream in(&file);
        QString line;
        while (in.readLineInto(&line)) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f[0] == QLatin1String("T") && f.size() == 3) {
                times[f[1]].push_back(f[2].toDouble() / 1000);
            } else if (f[0] == QLatin1String("P") && f.size() == 5) {
                const QString before = f[2] == QLatin1String("\\N") ? QString() : f[2];
                posts.push_back(Post{k, f[1].toInt(), before, f[3], f[4]});
            } else if (f[0] == QLatin1String("E")) {
                problems << QStringLiteral("client %1 failed: %2").arg(k).arg(f.value(1));
            }
        }
    }
    if (!clientsOk)
        problems << QStringLiteral("a client did not finish its run");

    conn = ServerFloor::connect(directory);
    const QStringList last = ServerFloor::columnValues(conn, column, checked);
    ServerFloor::finish(conn);
    std::vector<std::vector<const Post *>> byRow(static_cast<std::size_t>(checked));
    for (const Post &post : posts)
        byRow[std::size_t(post.row)].push_back(&post);
    int committed = 0;
    int conflicts = 0;
    for (const Post &post : posts) {
        committed += post.outcome == QLatin1String("ok") ? 1 : 0;
        conflicts += post.outcome == QLatin1String("conflict") ? 1 : 0;
    }
    for (int row = 0; row < checked; ++row) {
        const bool shared = row < LoadClient::SharedRows;
        if (!shared) {
            const int owner = (row - LoadClient::SharedRows) / LoadClient::OwnRows;
            for (const Post *post : byRow[std::size_t(row)]) {
                if (post->client != owner)
                    problems << QStringLiteral("row %1 posted by client %2, not its owner")
                                    .arg(row)
                                    .arg(post->client);
            }
        }
        problems << checkRow(row, first.value(row), last.value(row), byRow[std::size_t(row)],
                             shared);
    }

    out << QStringLiteral("load run: %1 clients for %2 s on %3 rows (wall %4 s); load average "
                          "before %5, after %6\n")
               .arg(m_clients)
               .arg(m_seconds)
               .arg(m_rows)
               .arg(seconds, 0, 'f', 1)
               .arg(loadBefore, loadAfter);
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("operation"), -12)
               .arg(QStringLiteral("count"), 8)
               .arg(QStringLiteral("per s"), 8)
               .arg(QStringLiteral("p50 ms"), 9)
               .arg(QStringLiteral("p99 ms"), 9);
    for (auto it = times.begin(); it != times.end(); ++it) {
        const double count = double(it->size());
        out << QStringLiteral("%1 %2 %3 %4 %5\n")
                   .arg(it.key(), -12)
                   .arg(it->size(), 8)
                   .arg(count / m_seconds, 8, 'f', 1)
                   .arg(percentile(*it, 0.5), 9, 'f', 2)
                   .arg(percentile(*it, 0.99), 9, 'f', 2);
    }
    out << QStringLiteral("posts: %1, committed %2, refused as changed by another user %3\n")
               .arg(posts.size())
               .arg(committed)
               .arg(conflicts);
    if (m_idle > 0) {
        out << QStringLiteral("idle programs: %1 of %2 open; server sessions before the active "
                              "clients began %3, at most %4 while they ran\n")
                   .arg(idleOpened)
                   .arg(m_idle)
                   .arg(idleSessions)
                   .arg(mostSessions);
        problems << idleProblems;
        if (idleOpened != m_idle)
            problems
                << QStringLiteral("only %1 of %2 idle programs opened").arg(idleOpened).arg(m_idle);
        if (mostSessions > m_clients + SessionSlack)
            problems << QStringLiteral("the server held %1 sessions for %2 active clients")
                            .arg(mostSessions)
                            .arg(m_clients);
    }
    for (const QString &problem : std::as_const(problems))
        out << "FAILED: " << problem << '\n';
    if (problems.isEmpty())
        out << "checks passed: every committed post is in the table's history, none was lost, "
               "and every refusal met another client's committed change\n";
    return problems.isEmpty();
}
