// Measures the directory's operations against what the engine's own C API needs for the same
// result (SQLite's for the file, libpq for the server), at several table sizes, and the memory
// the table costs per row; on the server also many clients working at once.

#include "Floor.h"
#include "IdleClient.h"
#include "LoadClient.h"
#include "LoadRun.h"
#include "Measure.h"
#include "ServerBench.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/PickLists.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"
#include "demo/DemoDirectory.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "sqlite/SqliteHistory.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageSchema.h"
#include "storage/StorageSession.h"
#include "windows/Unit4.h"
#include "windows/Unit6.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

using Measure::best;
using Measure::perCall;
using Measure::readCurrentRow;
using Measure::residentAfterOpenAndWalk;
using Measure::residentBytes;
using Measure::Row;
qint64 &g_sink = Measure::sink;

// Makes the folder the working directory for the lifetime of the object.
class WorkingDirectory final
{
public:
    explicit WorkingDirectory(const QString &dir) : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(dir);
    }
    ~WorkingDirectory() { QDir::setCurrent(m_previous); }
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

private:
    QString m_previous;
};

struct Workload
{
    QString file;
    int size = 0;
    QString onePercent; // a department holding about 1 % of the rows
    QString half;       // one holding about half
};

// Opens the table as the window does and walks it, leaving it open for the memory reading.
void openAndWalk(TableDataset &table, DataSource &source)
{
    ShowAllRecords(source, table);
    g_sink += readCurrentRow(table) + table.recordCount();
    for (table.first(); !table.eof(); table.next())
        g_sink += readCurrentRow(table);
}

class Bench final
{
public:
    explicit Bench(int runs) : m_runs(runs) {}

    void measure(const Workload &w, long emptyResident, QList<Row> &rows)
    {
        const int runs = w.size >= 1000000 ? std::max(3, m_runs - 2) : m_runs;
        auto add = [&](const char *name, double ours, double floor) {
            rows << Row{w.size, QString::fromLatin1(name), ours, floor,
                        floor > 0 ? ours / floor : 0};
        };

        // 1. Open with the first row shown and the count known.
        const double open = best(runs, [&] {
            TableDataset table;
            table.setFileName(w.file);
            DataSource source;
            ShowAllRecords(source, table);
            g_sink += readCurrentRow(table) + table.recordCount();
        });
        add("1 ShowAllRecords", open,
            best(runs, [&] { g_sink += Floor::countAndFirstRow(w.file); }));

        sqlite3 *db = Floor::open(w.file);
        const char *allColumns = "SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL";
        const char *searchColumns = "VIDDIL, POSADA, FIO, EMAIL, SITYTEL, INTEL, KORKAB";

        // 2. Walk with next, reading every column. Memory is read with the walked table open.
        TableDataset table;
        table.setFileName(w.file);
        DataSource source;
        ShowAllRecords(source, table);
        const double walk = best(runs, [&] {
            for (table.first(); !table.eof(); table.next())
                g_sink += readCurrentRow(table);
        });
        add("2 walk with next", walk, best(runs, [&] { g_sink += Floor::scan(db, allColumns); }));
        // Memory: resident MB with the walked table open, against an empty table; the ratio
        // column carries the bytes per row above the empty table. Each is read in a process
        // of its own, so that nothing else this run allocated counts.
        const long resident = residentAfterOpenAndWalk(w.file);
        rows << Row{w.size, QStringLiteral("0 memory after 1 and 2"), resident / 1e6,
                    emptyResident / 1e6, double(resident - emptyResident) / w.size};

        // 3. Pick lists built afresh: the walk, and the removal of repeats beside it.
        const double pick = best(runs, [&] {
            const PickLists lists = BuildPickLists(table);
            g_sink += lists.lists[0].size();
        });
        const double scan7 = best(runs, [&] { g_sink += Floor::scan(db, searchColumns); });
        add("3 BuildPickLists", pick, scan7);

        // 4. The search window becoming active: the table moved to its last row, the lists put
        // into the seven fields. With the table unchanged since the last activation, the lists
        // kept then are used; after a posted edit they are built again (the edit itself is not
        // timed). The windows read the directory in the working directory, as the program does.
        {
            WorkingDirectory cwd(QFileInfo(w.file).absolutePath());
            TForm4 form4;
            form4.ShowAllRecords();
            TForm6 &form6 = form4.searchWindow();
            form6.FormActivate();
            add("4 activation, unchanged", best(runs, [&] { form6.FormActivate(); }), scan7);
            TableDataset &table1 = form4.Table1();
            double changed = 1e300;
            for (int i = 0; i < runs; ++i) {
                table1.moveTo(w.size / 2);
                table1.edit();
                table1.setFieldText(SubscriberRecord::Korkab,
                                    QStringLiteral("к. %1").arg(table1.recNo() + i));
                table1.post();
                changed = std::min(changed, best(1, [&] { form6.FormActivate(); }));
            }
            add("4 activation after post", changed, scan7);
        }

        // 5 and 6. Searches walked to their last row.
        QueryDataset query;
        query.setFileName(w.file);
        const QString statement = QStringLiteral("SELECT * FROM RedEzo WHERE (VIDDIL = ?)");
        auto search = [&](const QString &value) {
            return best(runs, [&] {
                SearchCriteria criteria;
                criteria.texts[0] = value; // VIDDIL
                RunSearch(source, query, BuildSearchStatement(criteria));
                for (; !query.eof(); query.next())
                    g_sink += 1;
            });
        };
        auto floorSearch = [&](const QString &value) {
            return best(runs,
                        [&] { g_sink += Floor::stepStatement(w.file, statement, {value}, false); });
        };
        add("5 search ~1%", search(w.onePercent), floorSearch(w.onePercent));
        // 5'. What the user waits for: the criteria given, the result's first screenful shown
        // and its count known; against the same two statements through the index, and with
        // the indexes ignored, as before there were any.
        {
            const double ours = best(runs, [&] {
                SearchCriteria criteria;
                criteria.texts[0] = w.onePercent; // VIDDIL
                RunSearch(source, query, BuildSearchStatement(criteria));
                g_sink += query.recordCount();
                for (int r = 0; r < std::min(40, query.recordCount()); ++r) {
                    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                        g_sink += query.displayText(r, c).size();
                }
            });
            add("5' search, first screenful", ours,
                best(runs, [&] { g_sink += Floor::searchFirstScreen(db, w.onePercent, true); }));
            add("5' against a scan", ours,
                best(runs, [&] { g_sink += Floor::searchFirstScreen(db, w.onePercent, false); }));
        }
        add("6 search ~50%", search(w.half), floorSearch(w.half));

        // 7. One screenful of the grid in the middle, from a cold position: none of its rows is
        // in the table's own cache (other screenfuls were read since), as after a jump of the
        // scroll bar. The engine's cache is warm for both sides alike.
        const int middle = w.size / 2;
        const std::vector<std::int64_t> rowids = Floor::rowidsAt(w.file, middle, 40);
        auto readScreen = [&](int top) {
            table.willShow(top, 40); // as the grid does before it paints
            for (int r = top; r < std::min(top + 40, w.size); ++r) {
                for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                    g_sink += table.displayText(r, c).size();
            }
        };
        double screen = 1e300;
        for (int i = 0; i < runs * 3; ++i) {
            for (int k = 0; k < 40; ++k)
                readScreen(int(qint64(w.size) * (2 * k + 1) / 80)); // pushes the middle out
            QElapsedTimer timer;
            timer.start();
            readScreen(middle);
            screen = std::min(screen, timer.nsecsElapsed() / 1e6);
        }
        // The floor reads the same 40 rows with one range query prepared beforehand, as the
        // table prepares its own.
        sqlite3_stmt *range = Floor::prepareRange(db);
        add("7 grid screenful", screen, best(runs * 3, [&] {
                g_sink += Floor::readRange(range, rowids.front(), rowids.back());
            }));
        Floor::finalize(range);

        // 8. Post one edited row.
        table.moveTo(middle);
        int n = 0;
        const double post = best(runs, [&] {
            table.edit();
            table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("к. %1").arg(++n));
            table.post();
        });
        const double floorPost = best(runs, [&] {
            Floor::updateOne(db, rowids.front(), QStringLiteral("KORKAB"),
                             QStringLiteral("к. %1").arg(++n));
        });
        add("8 post one row", post, floorPost);

        // 8‴. The same post with the history of changes kept, against the post without it (the
        // history's triggers dropped, then made again as the tool makes them), in turns.
        double withHistory = 1e300;
        double withoutHistory = 1e300;
        const auto postOnce = [&] {
            table.edit();
            table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("к. %1").arg(++n));
            table.post();
        };
        for (int i = 0; i < runs; ++i) {
            withHistory = std::min(withHistory, best(runs, postOnce));
            table.close();
            for (const QString &trigger : SqliteHistory::triggerNames())
                Floor::execute(db, QStringLiteral("DROP TRIGGER \"%1\"").arg(trigger));
            table.open();
            table.moveTo(middle);
            withoutHistory = std::min(withoutHistory, best(runs, postOnce));
            table.close();
            for (const QString &made : SqliteHistory::triggerStatements())
                Floor::execute(db, made);
            table.open();
            table.moveTo(middle);
        }
        add("8''' post with history, without", withHistory, withoutHistory);

        // 9. Navigation: first, last, next and prior, per move. Compared across sizes.
        const double nav = perCall(runs,
                                   [&] {
                                       table.last();
                                       table.prior();
                                       table.first();
                                       table.next();
                                   }) /
                           4;
        add("9 navigation per move", nav, 0);
        Floor::close(db);
        measureMaking(w, rows);
    }

private:
    // 10. Making the directory with its indexes, as the demo command does, against the
    // engine's own load of the same rows into a file without indexes (one INSERT … SELECT in
    // one transaction), and the seven indexes alone, made afterwards on those rows. And the
    // file's size with the indexes against its size without.
    static void measureMaking(const Workload &w, QList<Row> &rows)
    {
        const QString folder = QFileInfo(w.file).absolutePath();
        const QString made = folder + QStringLiteral("/made.db");
        const QString plain = folder + QStringLiteral("/plain.db");
        QFile::remove(made);
        QFile::remove(plain);
        QElapsedTimer timer;
        timer.start();
        DemoDirectory::write(DirectoryLocation::file(made), w.size);
        const double withIndexes = timer.nsecsElapsed() / 1e6;
        const double sizeWith = double(QFileInfo(made).size());

        {
            QFile empty(plain); // an empty file is an empty database to the engine
            empty.open(QIODevice::WriteOnly);
        }
        sqlite3 *db = Floor::open(plain);
        timer.restart();
        Floor::execute(db, QStringLiteral("ATTACH '%1' AS made; BEGIN; CREATE TABLE RedEzo AS "
                                          "SELECT * FROM made.RedEzo WHERE 0; INSERT INTO RedEzo "
                                          "SELECT * FROM made.RedEzo; COMMIT; DETACH made")
                               .arg(made));
        const double load = timer.nsecsElapsed() / 1e6;
        Floor::close(db);
        const double sizeWithout = double(QFileInfo(plain).size());

        const auto storage = StorageFactory::create(DirectoryLocation::file(plain));
        storage->session().open(StorageSession::Access::Append);
        timer.restart();
        storage->schema().addIndexes({});
        const double indexing = timer.nsecsElapsed() / 1e6;
        storage->session().close();
        rows << Row{w.size, QStringLiteral("10 demo with the indexes"), withIndexes, load,
                    load > 0 ? withIndexes / load : 0};
        rows << Row{w.size, QStringLiteral("10 the indexes alone"), indexing, load,
                    load > 0 ? indexing / load : 0};
        rows << Row{w.size, QStringLiteral("10' file MB with the indexes"), sizeWith / 1e6,
                    sizeWithout / 1e6, sizeWithout > 0 ? sizeWith / sizeWithout : 0};
        QFile::remove(made);
        QFile::remove(plain);
    }

    int m_runs = 3;
};

// Navigation has no floor of its own: its ratio is against the same moves at the smallest size.
void relateNavigation(QList<Row> &rows)
{
    double smallest = 0;
    for (Row &row : rows) {
        if (!row.operation.startsWith(QLatin1Char('9')))
            continue;
        if (smallest == 0)
            smallest = row.ours;
        row.floor = smallest;
        row.ratio = smallest > 0 ? row.ours / smallest : 0;
    }
}

void printTable(const QList<Row> &rows, bool csv)
{
    QTextStream out(stdout);
    if (csv) {
        out << "size,operation,ours_ms,floor_ms,ratio\n";
        // A field with a comma or a quote is quoted, its quotes doubled (RFC 4180).
        const auto field = [](QString text) {
            if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')))
                return text;
            text.replace(QLatin1Char('"'), QLatin1String("\"\""));
            return QLatin1Char('"') + text + QLatin1Char('"');
        };
        for (const Row &r : rows)
            out << r.size << ',' << field(r.operation) << ',' << QString::number(r.ours, 'g', 4)
                << ',' << QString::number(r.floor, 'g', 4) << ','
                << QString::number(r.ratio, 'f', 2) << '\n';
        return;
    }
    out << QStringLiteral("%1  %2 %3 %4 %5\n")
               .arg(QStringLiteral("size"), 8)
               .arg(QStringLiteral("operation"), -24)
               .arg(QStringLiteral("ours ms"), 11)
               .arg(QStringLiteral("floor ms"), 11)
               .arg(QStringLiteral("ratio"), 8);
    for (const Row &r : rows)
        out << QStringLiteral("%1  %2 %3 %4 %5\n")
                   .arg(r.size, 8)
                   .arg(r.operation, -24)
                   .arg(r.ours, 11, 'g', 4)
                   .arg(r.floor, 11, 'g', 4)
                   .arg(r.ratio, 8, 'f', 2);
    out << "(memory rows: ours = resident MB with the table open and walked, floor = the same "
           "with an empty table, ratio = bytes per row above it; navigation: floor = the same "
           "moves at the smallest size)\n";
}

// A demo directory of the given size in the folder, made once and kept for later runs.
Workload prepareDirectory(const QString &dir, int size)
{
    Workload w;
    w.size = size;
    const QString sub = QStringLiteral("%1/%2").arg(dir).arg(size);
    QDir().mkpath(sub);
    w.file = sub + QStringLiteral("/Redezo.db");
    w.onePercent = DemoDirectory::OnePercentDepartment.toString();
    w.half = DemoDirectory::HalfDepartment.toString();
    if (!QFile::exists(w.file))
        DemoDirectory::write(DirectoryLocation::file(w.file), size);
    return w;
}

} // namespace

int main(int argc, char *argv[])
{
    // The search window is measured too; it needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Directory operations against the engine's own floor"));
    parser.addHelpOption();
    QCommandLineOption sizesOption(QStringLiteral("sizes"),
                                   QStringLiteral("Table sizes, comma separated"),
                                   QStringLiteral("list"), QStringLiteral("10000,100000,1000000"));
    QCommandLineOption csvOption(QStringLiteral("csv"), QStringLiteral("Print CSV"));
    QCommandLineOption dirOption(QStringLiteral("dir"),
                                 QStringLiteral("Folder for the generated directories (kept)"),
                                 QStringLiteral("folder"));
    QCommandLineOption engineOption(
        QStringLiteral("engine"),
        QStringLiteral("file (the default) or postgresql: the server that the libpq environment "
                       "or --server names"),
        QStringLiteral("engine"), QStringLiteral("file"));
    QCommandLineOption serverOption(
        QStringLiteral("server"),
        QStringLiteral("Measure on the PostgreSQL server this libpq connection string names; "
                       "each size gets a database of its own on it"),
        QStringLiteral("conninfo"));
    QCommandLineOption keepOption(
        QStringLiteral("keep"),
        QStringLiteral("On the server: keep the databases kelvo_bench_SIZE for later runs, "
                       "which reuse them"));
    QCommandLineOption loadOption(
        QStringLiteral("load"),
        QStringLiteral("On the server: CLIENTS processes searching, reading and posting at once "
                       "for SECONDS, on a directory of the first size; then checks that no "
                       "post was lost and every conflict was real"),
        QStringLiteral("clients,seconds"));
    QCommandLineOption clientOption(QStringLiteral("load-client"),
                                    QStringLiteral("(internal) one client of a load run"),
                                    QStringLiteral("client,seconds,run"));
    QCommandLineOption idleOption(
        QStringLiteral("idle"),
        QStringLiteral("With --load: PROGRAMS more open all the while, doing nothing; the run "
                       "counts the server's sessions and fails where the idle ones hold any"),
        QStringLiteral("programs"), QStringLiteral("0"));
    QCommandLineOption idleClientOption(QStringLiteral("idle-client"),
                                        QStringLiteral("(internal) idle programs of a load run"),
                                        QStringLiteral("programs,open,hold,quiet"));
    QCommandLineOption probeOption(QStringLiteral("memory-probe"),
                                   QStringLiteral("(internal) print resident bytes after opening "
                                                  "and walking the directory"),
                                   QStringLiteral("directory"));
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs per measurement"),
                                  QStringLiteral("n"), QStringLiteral("5"));
    parser.addOptions({sizesOption, csvOption, dirOption, engineOption, serverOption, keepOption,
                       loadOption, runsOption, probeOption, clientOption, idleOption,
                       idleClientOption});
    parser.process(app);

    if (parser.isSet(probeOption)) {
        TableDataset table;
        table.setDirectory(parser.value(probeOption));
        DataSource source;
        openAndWalk(table, source);
        QTextStream(stdout) << residentBytes() << '\n';
        return g_sink == 42 ? 1 : 0;
    }
    if (parser.isSet(clientOption))
        return LoadClient::run(parser.value(clientOption), parser.positionalArguments());
    if (parser.isSet(idleClientOption))
        return IdleClient::run(parser.value(idleClientOption), parser.positionalArguments());

    QList<int> sizes;
    for (const QString &s : parser.value(sizesOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
        sizes << s.toInt();
    std::sort(sizes.begin(), sizes.end());
    const QString engine = parser.value(engineOption);
    const bool onServer = parser.isSet(serverOption) || engine == QLatin1String("postgresql");
    if (!onServer && engine != QLatin1String("file")) {
        std::fprintf(stderr, "kelvo-bench: unknown engine %s\n", qPrintable(engine));
        return 2;
    }
    const int runs = std::max(1, parser.value(runsOption).toInt());

    QList<Row> rows;
    if (onServer) {
        try {
            const QString base = parser.value(serverOption);
            if (parser.isSet(loadOption)) {
                const QStringList load = parser.value(loadOption).split(QLatin1Char(','));
                if (load.size() != 2 || sizes.isEmpty()) {
                    std::fprintf(stderr, "kelvo-bench: --load takes CLIENTS,SECONDS\n");
                    return 2;
                }
                LoadRun run(base, load[0].toInt(), load[1].toInt(), sizes.front(),
                            parser.isSet(keepOption), parser.value(idleOption).toInt());
                return run.run() ? 0 : 1;
            }
            ServerBench bench(base, runs, parser.isSet(keepOption));
            const long empty = residentAfterOpenAndWalk(bench.prepare(0));
            for (const int size : sizes)
                bench.measure(bench.prepare(size), size, empty, rows);
        } catch (const DataError &error) {
            std::fprintf(stderr, "kelvo-bench: %s\n", qPrintable(error.message()));
            return 1;
        } catch (const std::exception &error) {
            std::fprintf(stderr, "kelvo-bench: %s\n", error.what());
            return 1;
        }
    } else {
        QTemporaryDir temporary;
        const QString dir = parser.isSet(dirOption) ? parser.value(dirOption) : temporary.path();
        QDir().mkpath(dir);
        Bench bench(runs);
        const long empty = residentAfterOpenAndWalk(prepareDirectory(dir, 0).file);
        for (const int size : sizes)
            bench.measure(prepareDirectory(dir, size), empty, rows);
    }
    relateNavigation(rows);
    printTable(rows, parser.isSet(csvOption));
    return g_sink == 42 ? 1 : 0;
}
