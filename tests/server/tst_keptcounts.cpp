#include "Fixture.h"
#include "ServerAccount.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"

#include <QFile>
#include <QTest>

#include <libpq-fe.h>

#include <unistd.h>

#include <optional>
#include <random>
#include <vector>

namespace {

// A big department (past the mark from which values have a kept count), one just short of it,
// and a few small ones; positions and rooms repeat too.
constexpr int Mark = 1000;

QList<FixtureRow> staff()
{
    QList<FixtureRow> rows;
    for (int i = 0; i < Mark + 200; ++i)
        rows << FixtureRow{QStringLiteral("Киев"),
                           QStringLiteral("Склад"),
                           i % 2 ? QStringLiteral("кладовщик") : QStringLiteral("грузчик"),
                           QStringLiteral("Работник %1").arg(i),
                           QString(),
                           QString(),
                           QStringLiteral("к. %1").arg(i % 3),
                           QString()};
    for (int i = 0; i < Mark - 1; ++i)
        rows << FixtureRow{QStringLiteral("Омск"),
                           QStringLiteral("Почти"),
                           QStringLiteral("грузчик"),
                           QStringLiteral("Почтальон %1").arg(i),
                           QString(),
                           QString(),
                           QString(),
                           QString()};
    for (int i = 0; i < 20; ++i)
        rows << FixtureRow{QStringLiteral("Львов"), QStringLiteral("Отдел %1").arg(i % 4),
                           QString(), QStringLiteral("Служащий %1").arg(i)};
    return rows;
}

// A column's name as an SQL text, written so that the fixture, which quotes the names of the
// columns wherever they stand in its SQL, leaves it a text.
QString nameText(const QString &name)
{
    return QStringLiteral("('%1' || '%2')").arg(name.left(1), name.mid(1));
}

// Each searched column's values with their rows, as the table holds them now, against the kept
// counts: every value with Mark rows or more has its count, and no kept count is off. Empty when
// they agree; else what is wrong, a line each.
QString keptCountsAgainstTheTable(const QString &dir)
{
    QStringList truth;
    for (const SubscriberRecord::Column c : SearchCriteria::columns())
        truth << QStringLiteral("SELECT %2 AS c, %1 AS v, count(*) AS n FROM RedEzo "
                                "WHERE %1 IS NOT NULL GROUP BY 2")
                     .arg(SubscriberRecord::name(c), nameText(SubscriberRecord::name(c)));
    const QList<QStringList> wrong = Fixture::select(
        dir, QStringLiteral("WITH truth AS (%1) "
                            "SELECT coalesce(t.c, k.\"column\"), coalesce(t.v, k.value), "
                            "t.n::text, k.rows::text FROM truth t FULL JOIN \"RedEzo_counts\" k "
                            "ON k.\"column\" = t.c AND k.value = t.v "
                            "WHERE (k.rows IS NOT NULL AND k.rows IS DISTINCT FROM t.n) "
                            "OR (k.rows IS NULL AND t.n >= %2)")
                 .arg(truth.join(QLatin1String(" UNION ALL ")))
                 .arg(Mark));
    QStringList lines;
    for (const QStringList &row : wrong)
        lines << QStringLiteral("%1 = %2: %3 rows, kept %4")
                     .arg(row[0], row[1], row[2].isNull() ? QStringLiteral("no") : row[2],
                          row[3].isNull() ? QStringLiteral("none") : row[3]);
    return lines.join(QLatin1Char('\n'));
}

qint64 keptCount(const QString &dir, const QString &column, const QString &value)
{
    const QList<QStringList> rows = Fixture::select(
        dir, QStringLiteral("SELECT rows FROM \"RedEzo_counts\" WHERE \"column\" = %1 AND "
                            "value = '%2'")
                 .arg(nameText(column), value));
    return rows.isEmpty() ? -1 : rows.first().first().toLongLong();
}

int found(const QString &dir, const QString &department)
{
    DataSource source;
    QueryDataset query;
    query.setDirectory(dir);
    SearchCriteria criteria;
    criteria.texts[0] = department; // VIDDIL
    RunSearch(source, query, BuildSearchStatement(criteria));
    return query.recordCount();
}

// The rows a search by these criteria finds, as the search window's count shows them; each
// criterion is "COLUMN=value", and the conditions go to the server in the order given.
int foundBy(const QString &dir, const QStringList &criteria)
{
    SearchStatement search;
    for (const QString &criterion : criteria) {
        const int column = SubscriberRecord::indexOf(criterion.section(QLatin1Char('='), 0, 0));
        const QString value = criterion.section(QLatin1Char('='), 1);
        search.conditions.push_back({column, value});
        search.values << value;
    }
    search.text =
        QStringLiteral("SELECT * FROM %1 WHERE %2")
            .arg(SubscriberRecord::tableName(),
                 SearchWhereClause(
                     search.conditions, &SubscriberRecord::name,
                     [](int) { return QStringLiteral("?"); }, QLatin1StringView(" and ")));
    DataSource source;
    QueryDataset query;
    query.setDirectory(dir);
    RunSearch(source, query, search);
    return query.recordCount();
}

} // namespace

// On the server a search by one column reads how many rows it found from counts the directory
// keeps by triggers, instead of counting a large result's rows: exact after every kind of
// write, read only where they can be trusted and only by whom may read them.
class TestKeptCounts final : public QObject
{
    Q_OBJECT

private slots:
    void keptCountsFollowEveryWrite_data()
    {
        QTest::addColumn<QStringList>("statements");
        const auto add = [](const char *name, std::initializer_list<const char *> sql) {
            QStringList statements;
            for (const char *statement : sql)
                statements << QString::fromUtf8(statement);
            QTest::newRow(name) << statements;
        };
        add("nothing written", {});
        add("post moves a row out of a kept value",
            {"UPDATE RedEzo SET VIDDIL = 'Почти' WHERE rowid = 1"});
        add("posts, one row each, carry a value past the mark and back",
            {"UPDATE RedEzo SET VIDDIL = 'Почти' WHERE rowid = 1",
             "UPDATE RedEzo SET VIDDIL = 'Склад' WHERE rowid = 1",
             "UPDATE RedEzo SET VIDDIL = 'Почти' WHERE rowid = 2"});
        add("one row inserted past the mark",
            {"INSERT INTO RedEzo (VIDDIL, FIO) VALUES ('Почти', 'Новый')"});
        add("one row deleted below the mark", {"DELETE FROM RedEzo WHERE rowid = 5"});
        add("a post of several columns at once",
            {"UPDATE RedEzo SET VIDDIL = 'Почти', POSADA = 'мастер', KORKAB = NULL WHERE "
             "rowid = 3"});
        add("a post that changes nothing searched",
            {"UPDATE RedEzo SET SITY = 'Днепр' WHERE rowid = 4",
             "UPDATE RedEzo SET VIDDIL = VIDDIL WHERE rowid = 4"});
        add("blank to a value and back",
            {"UPDATE RedEzo SET POSADA = 'кладовщик' WHERE FIO = 'Служащий 1'",
             "UPDATE RedEzo SET POSADA = NULL WHERE FIO = 'Служащий 1'"});
        // One statement moving many rows to a value that had no count: its count is taken once.
        add("many rows moved at once into a new value",
            {"UPDATE RedEzo SET VIDDIL = 'Новый' WHERE rowid <= 1100"});
        add("many rows inserted at once",
            {"INSERT INTO RedEzo (VIDDIL, POSADA) SELECT 'Почти', 'грузчик' FROM RedEzo "
             "WHERE rowid <= 1500"});
        // So many rows in one statement that the counts are made afresh instead.
        add("more rows inserted at once than are counted value by value",
            {"INSERT INTO RedEzo (VIDDIL, FIO) SELECT 'Почти', 'Новый ' || g FROM "
             "generate_series(1, 10500) AS g"});
        add("more rows moved at once than are counted value by value",
            {"INSERT INTO RedEzo (VIDDIL, FIO) SELECT 'Почти', 'Новый ' || g FROM "
             "generate_series(1, 10500) AS g",
             "UPDATE RedEzo SET VIDDIL = 'Склад', KORKAB = 'к. 1' WHERE VIDDIL = 'Почти'",
             "DELETE FROM RedEzo WHERE rowid % 2 = 0"});
        add("every row of a kept value deleted", {"DELETE FROM RedEzo WHERE VIDDIL = 'Склад'"});
        add("a value emptied, then filled again past the mark",
            {"UPDATE RedEzo SET VIDDIL = 'Прочие' WHERE VIDDIL = 'Склад'",
             "UPDATE RedEzo SET VIDDIL = 'Склад' WHERE VIDDIL = 'Прочие'"});
        add("rows in and out in one transaction",
            {"BEGIN", "DELETE FROM RedEzo WHERE rowid <= 300",
             "INSERT INTO RedEzo (VIDDIL) SELECT 'Почти' FROM RedEzo WHERE rowid <= 400",
             "COMMIT"});
        add("a transaction rolled back",
            {"BEGIN", "UPDATE RedEzo SET VIDDIL = 'Почти'", "ROLLBACK"});
        add("the table emptied", {"TRUNCATE RedEzo"});
        add("the table emptied and filled again",
            {"TRUNCATE RedEzo",
             "INSERT INTO RedEzo (VIDDIL) SELECT 'Снова' FROM generate_series(1, 1001)"});
    }

    void keptCountsFollowEveryWrite()
    {
        QFETCH(QStringList, statements);
        Fixture fx;
        const QString dir = fx.createAsTool(staff(), QStringLiteral("staff"));
        QCOMPARE(keptCountsAgainstTheTable(dir), QString());
        QCOMPARE(keptCount(dir, QStringLiteral("VIDDIL"), QStringLiteral("Склад")), Mark + 200);
        QCOMPARE(keptCount(dir, QStringLiteral("VIDDIL"), QStringLiteral("Почти")), -1);
        if (!statements.isEmpty())
            Fixture::exec(dir, statements.join(QLatin1Char(';')));
        const QString wrong = keptCountsAgainstTheTable(dir);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // Writers at once, each in a session of its own, moving rows in and out of a value at the
    // mark, one row and many at a time: the counts come out as if they had written in turn.
    void concurrentWritersKeepThemExact()
    {
        Fixture fx;
        const QString dir = fx.createAsTool(staff(), QStringLiteral("staff"));
        constexpr int Writers = 8;
        std::vector<PGconn *> sessions;
        for (int w = 0; w < Writers; ++w) {
            sessions.push_back(PQconnectdb(dir.toUtf8().constData()));
            QCOMPARE(PQstatus(sessions.back()), CONNECTION_OK);
        }
        std::mt19937 random(20261217);
        const int rows = int(staff().size());
        for (int round = 0; round < 40; ++round) {
            for (PGconn *session : sessions) {
                const int row = 1 + int(random() % unsigned(rows));
                QByteArray sql;
                switch (random() % 4) {
                case 0:
                    sql = "UPDATE \"RedEzo\" SET \"VIDDIL\" = 'Почти' WHERE \"ID\" = " +
                          QByteArray::number(row);
                    break;
                case 1:
                    sql = "UPDATE \"RedEzo\" SET \"VIDDIL\" = 'Склад', \"POSADA\" = 'грузчик' "
                          "WHERE \"ID\" = " +
                          QByteArray::number(row);
                    break;
                case 2:
                    sql = "UPDATE \"RedEzo\" SET \"VIDDIL\" = CASE \"VIDDIL\" WHEN 'Почти' "
                          "THEN 'Склад' ELSE 'Почти' END WHERE \"ID\" BETWEEN " +
                          QByteArray::number(row) + " AND " + QByteArray::number(row + 30);
                    break;
                default:
                    sql = "INSERT INTO \"RedEzo\" (\"VIDDIL\", \"POSADA\") VALUES ('Почти', "
                          "'кладовщик')";
                }
                QVERIFY2(PQsendQuery(session, sql.constData()), PQerrorMessage(session));
            }
            for (PGconn *session : sessions) {
                while (PGresult *result = PQgetResult(session)) {
                    const ExecStatusType status = PQresultStatus(result);
                    const QByteArray error = PQresultErrorMessage(result);
                    PQclear(result);
                    QVERIFY2(status == PGRES_COMMAND_OK, error.constData());
                }
            }
        }
        for (PGconn *session : sessions)
            PQfinish(session);
        const QString wrong = keptCountsAgainstTheTable(dir);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // Counts that cannot be made (their name taken) fail the index command, which says why and
    // leaves no part of them; once the way is clear the next run makes them.
    void countsThatCannotBeMadeLeaveNothingHalfDone()
    {
        Fixture fx;
        const QString dir = fx.create(staff());
        Fixture::exec(dir, QStringLiteral("CREATE TABLE \"RedEzo_counts_spent\" (x integer)"));
        WorkingDirectory cwd(fx.dir());
        Outcome outcome = runTool({QStringLiteral("index"), dir});
        QCOMPARE(outcome.code, int(DataTool::Failure));
        QVERIFY2(outcome.err.contains(QStringLiteral("RedEzo_counts_spent")),
                 qPrintable(outcome.err));
        QCOMPARE(
            Fixture::select(dir, QStringLiteral("SELECT to_regclass('\"RedEzo_counts\"') IS NULL, "
                                                "(SELECT count(*) FROM pg_trigger WHERE tgrelid = "
                                                "'\"RedEzo\"'::regclass AND NOT tgisinternal), "
                                                "(SELECT count(*) FROM pg_proc WHERE proname = "
                                                "'RedEzo_count_rows')")),
            (QList<QStringList>{{QStringLiteral("t"), QStringLiteral("0"), QStringLiteral("0")}}));
        // The posts go on meanwhile.
        Fixture::exec(dir, QStringLiteral("UPDATE RedEzo SET VIDDIL = 'Почти' WHERE rowid = 1"));
        Fixture::exec(dir, QStringLiteral("DROP TABLE \"RedEzo_counts_spent\""));
        outcome = runTool({QStringLiteral("index"), dir});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        QCOMPARE(keptCount(dir, QStringLiteral("VIDDIL"), QStringLiteral("Почти")), Mark);
        const QString wrong = keptCountsAgainstTheTable(dir);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // Counts dropped by hand leave their triggers without a table, and every write fails; the
    // index command makes them again, triggers and function replaced, exact.
    void droppedCountsAreMadeAgain()
    {
        Fixture fx;
        const QString dir = fx.createAsTool(staff(), QStringLiteral("staff"));
        Fixture::exec(dir, QStringLiteral("DROP TABLE \"RedEzo_counts\""));
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool({QStringLiteral("index"), dir});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("добавлены счётчики строк для поиска")),
                 qPrintable(outcome.out));
        Fixture::exec(dir, QStringLiteral("UPDATE RedEzo SET VIDDIL = 'Почти' WHERE rowid = 1"));
        QCOMPARE(keptCount(dir, QStringLiteral("VIDDIL"), QStringLiteral("Почти")), Mark);
        QCOMPARE(Fixture::select(dir, QStringLiteral("SELECT count(*) FROM pg_trigger WHERE "
                                                     "tgrelid = '\"RedEzo\"'::regclass AND "
                                                     "NOT tgisinternal AND tgname NOT LIKE "
                                                     "'%\\_history\\_%'")),
                 QList<QStringList>{{QStringLiteral("5")}});
        QCOMPARE(found(dir, QStringLiteral("Почти")), Mark);
        const QString wrong = keptCountsAgainstTheTable(dir);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // The data tool's load into an existing directory, and the index command on a directory
    // made without the counts: the counts come out as exact as those made with the directory.
    void theToolsWritesKeepThemToo()
    {
        Fixture fx;
        const QString dir = fx.create(staff());
        QCOMPARE(Fixture::select(dir, QStringLiteral("SELECT to_regclass('\"RedEzo_counts\"') "
                                                     "IS NULL")),
                 QList<QStringList>{{QStringLiteral("t")}});
        WorkingDirectory cwd(fx.dir());
        Outcome outcome = runTool({QStringLiteral("index"), dir});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("добавлены счётчики строк для поиска")),
                 qPrintable(outcome.out));
        QString wrong = keptCountsAgainstTheTable(dir);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        outcome = runTool({QStringLiteral("index"), dir});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("уже есть все индексы поиска")),
                 qPrintable(outcome.out));
        QVERIFY2(!outcome.out.contains(QStringLiteral("счётчики")), qPrintable(outcome.out));

        QByteArray csv = "VIDDIL,FIO\n";
        for (int i = 0; i < 5; ++i)
            csv += "Почти,Новичок " + QByteArray::number(i) + '\n';
        QFile file(fx.path(QStringLiteral("more.csv")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(csv);
        file.close();
        outcome =
            runTool({QStringLiteral("import"), file.fileName(), QStringLiteral("--into"), dir});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        QCOMPARE(keptCount(dir, QStringLiteral("VIDDIL"), QStringLiteral("Почти")), Mark + 4);
        wrong = keptCountsAgainstTheTable(dir);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // The count a search shows is the kept one where all the triggers keep it (shown here by a
    // count changed by hand), and counted from the rows wherever it could be wrong or must not
    // be read; never an error for want of it.
    void aSearchReadsTheKeptCountOnlyWhereItHolds_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("all triggers there") << QString() << true;
        QTest::newRow("a value without a kept count") << QStringLiteral("small") << true;
        QTest::newRow("a counting trigger disabled")
            << QStringLiteral("ALTER TABLE RedEzo DISABLE TRIGGER \"RedEzo_counted_delete\"")
            << false;
        QTest::newRow("the change counter's trigger dropped")
            << QStringLiteral("DROP TRIGGER \"RedEzo_changed\" ON RedEzo") << false;
        QTest::newRow("the counts dropped")
            << QStringLiteral("DROP TABLE \"RedEzo_counts\"") << false;
        QTest::newRow("an account without the right on the counts")
            << QStringLiteral("account") << false;
        QTest::newRow("an account the table's row security limits")
            << QStringLiteral("row security") << false;
    }

    void aSearchReadsTheKeptCountOnlyWhereItHolds()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        Fixture fx;
        const QString dir = fx.createAsTool(staff(), QStringLiteral("staff"));
        QCOMPARE(found(dir, QStringLiteral("Склад")), Mark + 200);
        // A kept count that no longer matches the rows tells which of them the search shows.
        Fixture::exec(dir, QStringLiteral("UPDATE \"RedEzo_counts\" SET rows = 7 WHERE "
                                          "\"column\" = %1 AND value = 'Склад'")
                               .arg(nameText(QStringLiteral("VIDDIL"))));
        std::optional<ServerAccount> account;
        QString searched = dir;
        if (change == QLatin1String("small")) {
            QCOMPARE(found(dir, QStringLiteral("Отдел 1")), 5);
            return;
        }
        if (change == QLatin1String("account") || change == QLatin1String("row security")) {
            account.emplace(dir, QStringLiteral("пароль"));
            Fixture::exec(
                dir,
                QStringLiteral("GRANT SELECT ON \"RedEzo_version\" TO %1").arg(account->name()));
            if (change == QLatin1String("row security")) {
                Fixture::exec(dir, QStringLiteral("GRANT SELECT ON \"RedEzo_counts\" TO %1; "
                                                  "ALTER TABLE RedEzo ENABLE ROW LEVEL SECURITY; "
                                                  "CREATE POLICY mine ON RedEzo FOR SELECT "
                                                  "USING (rowid > 100)")
                                       .arg(account->name()));
            }
            searched =
                account->connectionString(ServerAccount::Form::Keywords, QStringLiteral("пароль"));
        } else if (!change.isEmpty()) {
            Fixture::exec(dir, change);
        }
        const int expected = change == QLatin1String("row security") ? Mark + 100 : Mark + 200;
        QCOMPARE(found(searched, QStringLiteral("Склад")), kept ? 7 : expected);
    }

    // A count kept for one column says nothing of how many of its rows match a second
    // criterion: a search by several columns counts its rows, whichever of its criteria has a
    // kept count and wherever that criterion stands among them.
    void aSearchByMoreColumnsCountsItsRows_data()
    {
        QTest::addColumn<QStringList>("criteria");
        QTest::addColumn<int>("rows");
        QTest::newRow("department past the mark, then position")
            << QStringList{QStringLiteral("VIDDIL=Склад"), QStringLiteral("POSADA=грузчик")} << 600;
        QTest::newRow("position past the mark, then department")
            << QStringList{QStringLiteral("POSADA=грузчик"), QStringLiteral("VIDDIL=Склад")} << 600;
        QTest::newRow("department past the mark, then room")
            << QStringList{QStringLiteral("VIDDIL=Склад"), QStringLiteral("KORKAB=к. 1")} << 400;
        QTest::newRow("room, then department past the mark")
            << QStringList{QStringLiteral("KORKAB=к. 1"), QStringLiteral("VIDDIL=Склад")} << 400;
        QTest::newRow("three criteria, the one past the mark first")
            << QStringList{QStringLiteral("POSADA=грузчик"), QStringLiteral("KORKAB=к. 1"),
                           QStringLiteral("VIDDIL=Склад")}
            << 200;
        QTest::newRow("a value past the mark with one no row holds")
            << QStringList{QStringLiteral("VIDDIL=Склад"), QStringLiteral("POSADA=мастер")} << 0;
    }

    void aSearchByMoreColumnsCountsItsRows()
    {
        QFETCH(QStringList, criteria);
        QFETCH(int, rows);
        Fixture fx;
        const QString dir = fx.createAsTool(staff(), QStringLiteral("staff"));
        QCOMPARE(keptCount(dir, QStringLiteral("VIDDIL"), QStringLiteral("Склад")), Mark + 200);
        QCOMPARE(keptCount(dir, QStringLiteral("POSADA"), QStringLiteral("грузчик")), Mark + 599);
        // Kept counts that no longer match the rows show where one is read: a search by one of
        // these columns alone reads it.
        Fixture::exec(dir, QStringLiteral("UPDATE \"RedEzo_counts\" SET rows = 7"));
        QCOMPARE(foundBy(dir, {QStringLiteral("VIDDIL=Склад")}), 7);
        QCOMPARE(foundBy(dir, {QStringLiteral("POSADA=грузчик")}), 7);
        QCOMPARE(foundBy(dir, criteria), rows);
    }

    // A count tells what values there are. Whoever may read the table reads the counts (once
    // granted them), but only of the columns he may read, and none while the table has row
    // security, under which he might be kept from some of the rows counted.
    void theCountsShowNothingTheTableWouldNot_data()
    {
        QTest::addColumn<QString>("rights");
        QTest::addColumn<QStringList>("columns"); // whose counts the account sees
        QTest::newRow("the whole table")
            << QStringLiteral("GRANT SELECT ON RedEzo TO %1")
            << QStringList{QStringLiteral("POSADA"), QStringLiteral("VIDDIL")};
        QTest::newRow("some columns")
            << QStringLiteral("GRANT SELECT (rowid, FIO, POSADA) ON RedEzo TO %1")
            << QStringList{QStringLiteral("POSADA")};
        QTest::newRow("the whole table, under row security")
            << QStringLiteral("GRANT SELECT ON RedEzo TO %1; ALTER TABLE RedEzo ENABLE ROW "
                              "LEVEL SECURITY; CREATE POLICY everything ON RedEzo USING (true)")
            << QStringList{};
    }

    void theCountsShowNothingTheTableWouldNot()
    {
        QFETCH(QString, rights);
        QFETCH(QStringList, columns);
        Fixture fx;
        const QString dir = fx.createAsTool(staff(), QStringLiteral("staff"));
        // Not ServerAccount, whose role may do everything with the table.
        const QString role = QStringLiteral("kelvo_counts_reader_%1").arg(getpid());
        Fixture::exec(
            dir,
            QStringLiteral("CREATE ROLE %1; GRANT SELECT ON \"RedEzo_counts\" TO %1; ").arg(role) +
                rights.arg(role));
        const QList<QStringList> seen = Fixture::select(
            dir, QStringLiteral("SET ROLE %1; SELECT DISTINCT \"column\" FROM \"RedEzo_counts\" "
                                "ORDER BY 1")
                     .arg(role));
        Fixture::exec(dir, QStringLiteral("RESET ROLE; DROP OWNED BY %1; DROP ROLE %1").arg(role));
        QStringList names;
        for (const QStringList &row : seen)
            names << row.first();
        QCOMPARE(names, columns);
    }
};

QTEST_GUILESS_MAIN(TestKeptCounts)
#include "tst_keptcounts.moc"
