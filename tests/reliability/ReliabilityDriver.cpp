// A second instance of the directory for the reliability tests: opens Redezo.db in a folder
// through the program's own data layer (or, for "hold", through the engine directly, like any
// other program sharing the file) and performs the steps named on its command line, reporting
// each completed one on a line of its own so that the test knows exactly what was stored.
//
//   kelvo_reliability_driver FOLDER STEP...
//   open                          open the table; prints "opened ROWS"
//   wait                          prints "waiting", then waits for a line on standard input
//   insert PREFIX COUNT           appends and posts COUNT rows; prints "posted PREFIX-I" each
//   work PREFIX COUNT FIRST       COUNT times: appends a row, then edits KORKAB of one of the
//                                 rows FIRST..FIRST+9; prints "posted ..." and "edited ROW VALUE"
//   change ROW COLUMN VALUE       edits one value of the view row and posts it; prints "changed"
//   delete ROW                    deletes the view row; prints "deleted"
//   hold immediate|exclusive ROWS [CACHE]
//                                 opens a write transaction that adds ROWS rows (with a page
//                                 cache of CACHE pages), prints "held", waits for a line on
//                                 standard input, rolls back and prints "released"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"

#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

void say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void die(const QString &why)
{
    say(QStringLiteral("failed %1").arg(why));
    std::exit(2);
}

void waitForLine()
{
    std::string line;
    std::getline(std::cin, line);
}

int column(const QString &name)
{
    const int c = SubscriberRecord::indexOf(name);
    if (c < 0)
        die(QStringLiteral("no column %1").arg(name));
    return c;
}

// Does what the user asked like a user who, told that it failed because the other program
// held the file, tries again a little later: a post, or the read that starts an edit.
template <typename Action> void retrying(Action action)
{
    for (int attempt = 0;; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        try {
            action();
            return;
        } catch (const DataError &error) {
            say(QStringLiteral("refused after %1 ms: %2")
                    .arg(clock.elapsed())
                    .arg(error.message()));
            if (attempt == 20)
                die(error.message());
            QThread::msleep(50);
        }
    }
}

void postRetrying(TableDataset &table)
{
    retrying([&] { table.post(); });
}

void insertRow(TableDataset &table, const QString &prefix, int i)
{
    table.append();
    table.setFieldText(SubscriberRecord::Sity, prefix);
    table.setFieldText(SubscriberRecord::Fio, QStringLiteral("%1-%2").arg(prefix).arg(i));
    table.setFieldText(SubscriberRecord::Intel, QString::number(i % 100000));
    postRetrying(table);
    say(QStringLiteral("posted %1-%2").arg(prefix).arg(i));
}

void editRow(TableDataset &table, int row, int col, const QString &value)
{
    retrying([&] {
        table.moveTo(row);
        table.edit();
    });
    table.setFieldText(col, value);
    postRetrying(table);
}

void hold(const QString &mode, int rows, int cache)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2("Redezo.db", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        die(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_busy_timeout(db, 10000);
    const auto exec = [db](const QString &sql) {
        char *error = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK)
            die(QStringLiteral("%1: %2").arg(sql, QString::fromUtf8(error)));
    };
    if (cache > 0)
        exec(QStringLiteral("PRAGMA cache_size = %1").arg(cache));
    exec(QStringLiteral("BEGIN %1").arg(mode.toUpper()));
    for (int i = 0; i < rows; ++i)
        exec(QStringLiteral("INSERT INTO RedEzo (FIO, KORKAB) VALUES ('held-%1', '%2')")
                 .arg(i)
                 .arg(QString(200, QLatin1Char('x'))));
    say(QStringLiteral("held"));
    waitForLine();
    exec(QStringLiteral("ROLLBACK"));
    sqlite3_close(db);
    say(QStringLiteral("released"));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fputs("usage: kelvo_reliability_driver FOLDER STEP...\n", stderr);
        return 1;
    }
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (!QDir::setCurrent(args.takeFirst()))
        die(QStringLiteral("no folder"));
    const auto take = [&args]() {
        if (args.isEmpty())
            die(QStringLiteral("missing argument"));
        return args.takeFirst();
    };

    TableDataset table;
    try {
        while (!args.isEmpty()) {
            const QString step = take();
            if (step == QLatin1String("open")) {
                table.open();
                say(QStringLiteral("opened %1").arg(table.recordCount()));
            } else if (step == QLatin1String("wait")) {
                say(QStringLiteral("waiting"));
                waitForLine();
            } else if (step == QLatin1String("insert")) {
                const QString prefix = take();
                const int count = take().toInt();
                for (int i = 0; i < count; ++i)
                    insertRow(table, prefix, i);
            } else if (step == QLatin1String("work")) {
                const QString prefix = take();
                const int count = take().toInt();
                const int first = take().toInt();
                for (int i = 0; i < count; ++i) {
                    insertRow(table, prefix, i);
                    const int row = first + i % 10;
                    const QString value = QStringLiteral("%1-%2").arg(prefix).arg(i);
                    editRow(table, row, SubscriberRecord::Korkab, value);
                    say(QStringLiteral("edited %1 %2").arg(row).arg(value));
                }
            } else if (step == QLatin1String("change")) {
                const int row = take().toInt();
                const int col = column(take());
                editRow(table, row, col, take());
                say(QStringLiteral("changed"));
            } else if (step == QLatin1String("delete")) {
                table.moveTo(take().toInt());
                table.remove();
                say(QStringLiteral("deleted"));
            } else if (step == QLatin1String("hold")) {
                const QString mode = take();
                const int rows = take().toInt();
                const int cache =
                    !args.isEmpty() && args.first().at(0).isDigit() ? take().toInt() : 0;
                hold(mode, rows, cache);
            } else {
                die(QStringLiteral("unknown step %1").arg(step));
            }
        }
    } catch (const DataError &error) {
        die(error.message());
    }
    say(QStringLiteral("done"));
    return 0;
}
