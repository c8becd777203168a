#include "ServerBench.h"

#include "ServerFloor.h"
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
#include "windows/Unit4.h"
#include "windows/Unit6.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

using Measure::best;
using Measure::bestOfEach;
using Measure::readCurrentRow;
using Measure::sink;

ServerBench::ServerBench(QString base, int runs, bool keep)
    : m_base(std::move(base)), m_runs(runs), m_keep(keep)
{}

ServerBench::~ServerBench()
{
    try {
        dropDatabases();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kelvo-bench: %s\n", error.what());
    }
}

QString ServerBench::prepare(int size)
{
    const QString database = m_keep ? QStringLiteral("kelvo_bench_%1").arg(size)
                                    : QStringLiteral("kelvo_bench_%1_%2").arg(size).arg(getpid());
    const QString directory = ServerFloor::withDatabase(m_base, database);
    if (m_keep && ServerFloor::databaseExists(m_base, database))
        return directory;
    ServerFloor::dropDatabase(m_base, database);
    ServerFloor::createDatabase(m_base, database);
    if (!m_keep)
        m_made << database;
    DemoDirectory::write(DirectoryLocation::server(directory), size);
    // As the server's autovacuum leaves a table some time after a load: its statistics taken
    // and its pages marked all-visible, so that plans do not change during the run.
    pg_conn *conn = ServerFloor::connect(directory);
    try {
        ServerFloor::exec(conn, QStringLiteral("VACUUM ANALYZE \"RedEzo\""));
    } catch (...) {
        ServerFloor::finish(conn);
        throw;
    }
    ServerFloor::finish(conn);
    return directory;
}

void ServerBench::dropDatabases()
{
    while (!m_made.isEmpty())
        ServerFloor::dropDatabase(m_base, m_made.takeLast());
}

void ServerBench::measure(const QString &directory, int size, long emptyResident,
                          QList<Measure::Row> &rows)
{
    const int runs = size >= 1000000 ? std::max(3, m_runs - 2) : m_runs;
    auto add = [&](const char *name, double ours, double floor) {
        rows << Measure::Row{size, QString::fromLatin1(name), ours, floor,
                             floor > 0 ? ours / floor : 0};
    };
    auto addPair = [&](const char *name, std::pair<double, double> times) {
        add(name, times.first, times.second);
    };
    const DirectoryLocation location = DirectoryLocation::server(directory);
    // Each operation and its floor are taken in turns, so that the other work on the machine
    // weighs on both alike.

    // 1. Open with the first row shown and the count known: connecting included, on both sides.
    addPair("1 ShowAllRecords", bestOfEach(
                                    runs,
                                    [&] {
                                        TableDataset table;
                                        table.setLocation(location);
                                        DataSource source;
                                        ShowAllRecords(source, table);
                                        sink += readCurrentRow(table) + table.recordCount();
                                    },
                                    [&] { sink += ServerFloor::countAndFirstRow(directory); }));

    pg_conn *conn = ServerFloor::connect(directory);
    const char *allColumns =
        "\"SITY\", \"VIDDIL\", \"POSADA\", \"FIO\", \"SITYTEL\", \"INTEL\", \"KORKAB\", \"EMAIL\"";

    // 2. Walk with next, reading every column; the floor reads every row with one statement.
    TableDataset table;
    table.setLocation(location);
    DataSource source;
    ShowAllRecords(source, table);
    addPair("2 walk with next", bestOfEach(
                                    runs,
                                    [&] {
                                        for (table.first(); !table.eof(); table.next())
                                            sink += readCurrentRow(table);
                                    },
                                    [&] { sink += ServerFloor::scan(conn, allColumns); }));
    const long resident = Measure::residentAfterOpenAndWalk(directory);
    rows << Measure::Row{size, QStringLiteral("0 memory after 1 and 2"), resident / 1e6,
                         emptyResident / 1e6, double(resident - emptyResident) / size};

    // 3. Pick lists built afresh; the server removes the repeats. The floor sends the same
    // statements.
    const auto pick = bestOfEach(
        runs,
        [&] {
            const PickLists lists = BuildPickLists(table);
            sink += lists.lists[0].size();
        },
        [&] { sink += ServerFloor::distinctValues(conn); });
    addPair("3 BuildPickLists", pick);
    const double distinct = pick.second;

    // 4. The search window becoming active, unchanged since the last activation and right
    // after a posted edit (the edit itself not timed).
    {
        TForm4 form4;
        form4.Table1().setLocation(location);
        form4.Query().setLocation(location);
        form4.ShowAllRecords();
        TForm6 &form6 = form4.searchWindow();
        form6.FormActivate();
        add("4 activation, unchanged", best(runs, [&] { form6.FormActivate(); }), distinct);
        TableDataset &table1 = form4.Table1();
        double changed = 1e300;
        for (int i = 0; i < runs; ++i) {
            table1.moveTo(size / 2);
            table1.edit();
            table1.setFieldText(SubscriberRecord::Korkab,
                                QStringLiteral("к. %1").arg(table1.recNo() + i));
            table1.post();
            changed = std::min(changed, best(1, [&] { form6.FormActivate(); }));
        }
        add("4 activation after post", changed, distinct);
    }

    // 5 and 6. Searches walked to their last row, on the session kept from the search before,
    // as the program's are; the floor sends the same statement on a connection of its own.
    QueryDataset query;
    query.setLocation(location);
    auto search = [&](const char *name, QStringView value) {
        addPair(name, bestOfEach(
                          runs,
                          [&] {
                              SearchCriteria criteria;
                              criteria.texts[0] = value.toString(); // VIDDIL
                              RunSearch(source, query, BuildSearchStatement(criteria));
                              for (; !query.eof(); query.next())
                                  sink += 1;
                          },
                          [&] { sink += ServerFloor::searchIdentities(conn, value.toString()); }));
    };
    search("5 search ~1%", DemoDirectory::OnePercentDepartment);
    // 5'. What the user waits for: the criteria given, the result's first screenful shown and
    // its count known; against the same two statements through the index, and with the server
    // told to use no index, as before there were any.
    {
        const auto firstScreen = [&] {
            SearchCriteria criteria;
            criteria.texts[0] = DemoDirectory::OnePercentDepartment.toString(); // VIDDIL
            RunSearch(source, query, BuildSearchStatement(criteria));
            sink += query.recordCount();
            for (int r = 0; r < std::min(40, query.recordCount()); ++r) {
                for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                    sink += query.displayText(r, c).size();
            }
        };
        const QString department = DemoDirectory::OnePercentDepartment.toString();
        addPair("5' search, first screenful", bestOfEach(runs, firstScreen, [&] {
                    sink += ServerFloor::searchFirstScreen(conn, department, true);
                }));
        addPair("5' against a scan", bestOfEach(runs, firstScreen, [&] {
                    sink += ServerFloor::searchFirstScreen(conn, department, false);
                }));
    }
    search("6 search ~50%", DemoDirectory::HalfDepartment);

    // 7. One screenful of the grid in the middle, none of it in the table's own pages. A round
    // trip waits for both processes to be scheduled, which on a busy machine can take longer
    // than the work: the short operations are taken as the best of more runs.
    const int shortRuns = runs * 10;
    const int middle = size / 2;
    const std::vector<std::int64_t> ids = ServerFloor::identitiesAt(conn, middle, 40);
    auto readScreen = [&](int top) {
        table.willShow(top, 40); // as the grid does before it paints
        for (int r = top; r < std::min(top + 40, size); ++r) {
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                sink += table.displayText(r, c).size();
        }
    };
    ServerFloor::prepareRange(conn);
    double screen = 1e300;
    double floorScreen = 1e300;
    for (int i = 0; i < shortRuns; ++i) {
        for (int k = 0; k < 40; ++k)
            readScreen(int(qint64(size) * (2 * k + 1) / 80)); // pushes the middle out
        screen = std::min(screen, best(1, [&] { readScreen(middle); }));
        floorScreen = std::min(floorScreen, best(1, [&] {
                                   sink += ServerFloor::readRange(conn, ids.front(), ids.back());
                               }));
    }
    add("7 grid screenful", screen, floorScreen);

    // 8. Post one edited row: the row read when editing begins, the changed column written
    // while the row holds what was read. The floor sends the same two statements; 8′ sets the
    // same post against one plain UPDATE of the column, and 8″ the post alone, what the user
    // waits for on posting once editing began (its read not timed), against the same UPDATE.
    table.moveTo(middle);
    int n = 0;
    double post = 1e300;
    double postAlone = 1e300;
    double floorPost = 1e300;
    double plainUpdate = 1e300;
    for (int i = 0; i < shortRuns; ++i) {
        post = std::min(post, best(1, [&] {
                            table.edit();
                            table.setFieldText(SubscriberRecord::Korkab,
                                               QStringLiteral("к. %1").arg(++n));
                            table.post();
                        }));
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("к. %1").arg(++n));
        postAlone = std::min(postAlone, best(1, [&] { table.post(); }));
        floorPost = std::min(floorPost, best(1, [&] {
                                 ServerFloor::postOne(conn, ids.front(), QStringLiteral("KORKAB"),
                                                      QStringLiteral("к. %1").arg(++n));
                             }));
        plainUpdate =
            std::min(plainUpdate, best(1, [&] {
                         ServerFloor::updateOne(conn, ids.front(), QStringLiteral("KORKAB"),
                                                QStringLiteral("к. %1").arg(++n));
                     }));
    }
    add("8 post one row", post, floorPost);
    add("8' post, one UPDATE", post, plainUpdate);
    add("8'' post alone, one UPDATE", postAlone, plainUpdate);

    // 8‴. The same post with the history of changes kept, against the post without it (the
    // history's triggers disabled for the while), in turns.
    const auto historyTriggers = [&](const char *how) {
        ServerFloor::exec(
            conn, QStringLiteral("DO $$DECLARE t text; BEGIN FOR t IN SELECT tgname FROM "
                                 "pg_catalog.pg_trigger WHERE tgrelid = '\"RedEzo\"'::regclass "
                                 "AND tgname LIKE 'RedEzo\\_history%' LOOP EXECUTE "
                                 "pg_catalog.format('ALTER TABLE \"RedEzo\" %1 TRIGGER %I', t); "
                                 "END LOOP; END$$")
                      .arg(QLatin1String(how)));
    };
    double withHistory = 1e300;
    double withoutHistory = 1e300;
    const auto postOnce = [&] {
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("к. %1").arg(++n));
        table.post();
    };
    for (int i = 0; i < shortRuns; ++i) {
        withHistory = std::min(withHistory, best(1, postOnce));
        historyTriggers("DISABLE");
        withoutHistory = std::min(withoutHistory, best(1, postOnce));
        historyTriggers("ENABLE");
    }
    add("8''' post with history, without", withHistory, withoutHistory);

    // 9. Navigation: first, last, next and prior, per move. Compared across sizes.
    const double nav = Measure::perCall(runs,
                                        [&] {
                                            table.last();
                                            table.prior();
                                            table.first();
                                            table.next();
                                        }) /
                       4;
    add("9 navigation per move", nav, 0);
    ServerFloor::finish(conn);
}
