#include "ExpectFailure.h"
#include "Fixture.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"
#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteStatement.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

QList<FixtureRow> staff(int count)
{
    QList<FixtureRow> rows;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        rows << Fixture::row({"Киев", "Отдел", "инженер", "Сотрудник " + n, n, n});
    }
    return rows;
}

// Whatever the statement, an operation comes back within this (the bound set below, and
// room for a slow machine).
constexpr qint64 BackWithinMs = 20000;

} // namespace

// A directory file is data from outside: what its schema holds never runs with this program's
// writes, and no statement it brings runs for ever.
class TestSchemaCode final : public QObject
{
    Q_OBJECT

private slots:
    void init() { SqliteConnection::setStatementLimit(300); }
    void cleanup() { SqliteConnection::setStatementLimit(SqliteConnection::StatementLimitMs); }

    // Triggers are refused when the table opens; one added while it is open never fires.
    void triggerAddedWhileOpenNeverRuns_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("wipes the rest on an update")
            << "CREATE TRIGGER wipe AFTER UPDATE ON RedEzo "
               "BEGIN DELETE FROM RedEzo WHERE rowid <> new.rowid; END";
        QTest::newRow("wipes the rest on an insert")
            << "CREATE TRIGGER wipe AFTER INSERT ON RedEzo "
               "BEGIN DELETE FROM RedEzo WHERE rowid <> new.rowid; END";
        QTest::newRow("inserts on a delete") << "CREATE TRIGGER refill AFTER DELETE ON RedEzo "
                                                "BEGIN INSERT INTO RedEzo (FIO) VALUES ('чужой'); "
                                                "END";
        QTest::newRow("endless recursive query on an update")
            << "CREATE TRIGGER spin AFTER UPDATE ON RedEzo BEGIN "
               "SELECT count(*) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
               "SELECT i + 1 FROM n) SELECT i FROM n); END";
    }

    void triggerAddedWhileOpenNeverRuns()
    {
        QFETCH(QString, trigger);
        SqliteConnection::setStatementLimit(SqliteConnection::StatementLimitMs);
        Fixture fx;
        const QString file = fx.create(staff(10));
        TableDataset table;
        table.setFileName(file);
        table.open();
        Fixture::exec(file, trigger);

        QElapsedTimer clock;
        clock.start();
        QList<FixtureRow> expected = staff(10);
        table.moveTo(3);
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("314"));
        table.post();
        expected[3][SubscriberRecord::Korkab] = QStringLiteral("314");
        table.append();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Новый"));
        table.post();
        expected << Fixture::row({nullptr, nullptr, nullptr, "Новый"});
        table.moveTo(5);
        table.remove();
        expected.removeAt(5);
        QVERIFY2(clock.elapsed() < BackWithinMs, "a write hung");
        QCOMPARE(Fixture::rows(file), expected);
    }

    // A search over a view that never ends is stopped after the bound, says so, and the next
    // search works.
    void endlessStatementIsStopped()
    {
        Fixture fx;
        const QString file = fx.path();
        Fixture::exec(file,
                      QStringLiteral("CREATE VIEW RedEzo AS WITH RECURSIVE n(i) AS (SELECT 1 "
                                     "UNION ALL SELECT i + 1 FROM n) SELECT NULL AS SITY, NULL AS "
                                     "VIDDIL, NULL AS POSADA, CAST(i AS TEXT) AS FIO, NULL AS "
                                     "SITYTEL, NULL AS INTEL, NULL AS KORKAB, NULL AS EMAIL "
                                     "FROM n WHERE i < 0"));
        WorkingDirectory cwd(fx.dir());
        DataSource source;
        QueryDataset query;
        QElapsedTimer clock;
        clock.start();
        QVERIFY_FAILS_WITH(DataError::Kind::TooLong,
                           RunSearch(source, query,
                                     QStringLiteral("SELECT * FROM RedEzo WHERE (FIO = ?)"),
                                     {QStringLiteral("1")}));
        QVERIFY2(clock.elapsed() < BackWithinMs, "the search was not stopped");
        QVERIFY(!query.isActive());

        // The next search works.
        Fixture::exec(file, QStringLiteral("DROP VIEW RedEzo; CREATE TABLE RedEzo (SITY, VIDDIL, "
                                           "POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL);"
                                           "INSERT INTO RedEzo (FIO) VALUES ('1')"));
        RunSearch(source, query, QStringLiteral("SELECT * FROM RedEzo WHERE (FIO = ?)"),
                  {QStringLiteral("1")});
        QCOMPARE(query.recordCount(), 1);
    }

    // The bound is on one call into the engine: a statement whose rows are read slowly, longer
    // than the bound in all, is not stopped.
    void slowReaderIsNotStopped()
    {
        Fixture fx;
        const QString file = fx.create(staff(1));
        SqliteConnection connection;
        connection.open(file);
        SqliteStatement rows(
            connection.handle(),
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                           "FROM n WHERE i < 12) SELECT i FROM n"));
        QElapsedTimer clock;
        clock.start();
        int count = 0;
        while (rows.step()) {
            ++count;
            QTest::qSleep(50);
        }
        QCOMPARE(count, 12);
        QVERIFY(clock.elapsed() > SqliteConnection::statementLimit());
    }
};

QTEST_GUILESS_MAIN(TestSchemaCode)
#include "tst_schemacode.moc"
