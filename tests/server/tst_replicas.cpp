#include "ExpectFailure.h"
#include "FileBytes.h"
#include "Fixture.h"
#include "ReplicaPair.h"
#include "RowCheck.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"

#include <QTest>

#include <optional>

using Kind = DataError::Kind;
using State = Dataset::State;

namespace {

const QString Database = QStringLiteral("staff");

QList<FixtureRow> staff()
{
    return {Fixture::row({"Киев", "Склад", "инженер", "Иванов И.И.", "234-10-01"}),
            Fixture::row({"Киев", "Бухгалтерия", "техник", "Петров П.П.", "234-10-02"}),
            Fixture::row({"Львов", "Склад", nullptr, "Сидоров С.С.", "234-10-03"})};
}

} // namespace

// The program against a streaming replica, as an organisation runs one beside its server: a
// standby read as a directory, and a fail-over to it while a row is being edited.
class TestReplicas final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_pair.emplace();
        QVERIFY2(m_pair->start(), qPrintable(m_pair->failure()));
        QVERIFY2(m_pair->createDirectory(Database, staff()), qPrintable(m_pair->failure()));
    }

    void cleanup() { m_pair.reset(); }

    // A standby browses and searches like any directory, and opens read-only: no edit can
    // begin that the server would refuse.
    void aStandbyIsReadButRefusesWrites()
    {
        const QString standby = m_pair->standby(Database);
        TableDataset table;
        table.setDirectory(standby);
        STEP(table.open());
        QStringList names;
        for (table.first(); !table.eof(); table.next())
            names << table.fieldText(SubscriberRecord::Fio);
        QCOMPARE(names, (QStringList{QStringLiteral("Иванов И.И."), QStringLiteral("Петров П.П."),
                                     QStringLiteral("Сидоров С.С.")}));

        DataSource source;
        QueryDataset query;
        query.setDirectory(standby);
        SearchCriteria criteria;
        criteria.texts[0] = QStringLiteral("Склад"); // VIDDIL
        STEP(RunSearch(source, query, BuildSearchStatement(criteria)));
        QCOMPARE(query.recordCount(), 2);
        QCOMPARE(query.fieldText(SubscriberRecord::Fio), QStringLiteral("Иванов И.И."));

        // Nobody types an edit that could never be stored.
        QVERIFY(!table.canModify());
        STEP(table.moveTo(1));
        QVERIFY_FAILS_WITH(Kind::ReadOnly, table.edit());
        QVERIFY_FAILS_WITH(Kind::ReadOnly, table.append());
        QCOMPARE(table.state(), State::Browse);
        COMPARE_ROWS(Fixture::rows(m_pair->primary(Database)), staff());
    }

    // The data tool writing into a standby is refused in words that say the server only reads,
    // never as a directory without its table; nothing reaches the primary.
    void theDataToolIsToldTheStandbyOnlyReads_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("import") << QStringLiteral("import");
        QTest::newRow("copy") << QStringLiteral("copy");
    }

    void theDataToolIsToldTheStandbyOnlyReads()
    {
        QFETCH(QString, command);
        Fixture fx;
        writeFile(fx.path(QStringLiteral("staff.csv")), "FIO,SITYTEL\nКоваль,234-10-09\n");
        const QString file = fx.path(QStringLiteral("source.db"));
        Fixture::exec(file, SubscriberRecord::createTableStatement());
        Fixture::exec(file, QStringLiteral("INSERT INTO RedEzo (FIO) VALUES ('Коваль')"));
        WorkingDirectory cwd(fx.dir());

        // Into the standby's directory, and into a database of the standby without the table,
        // where the tool would make a new directory.
        const QString empty = QStringLiteral("empty");
        QVERIFY2(m_pair->createDatabase(empty), qPrintable(m_pair->failure()));
        for (const QString &database : {Database, empty}) {
            const QString target = m_pair->standby(database);
            const QStringList arguments = command == QLatin1String("copy")
                                              ? QStringList{command, file, target}
                                              : QStringList{command, QStringLiteral("staff.csv"),
                                                            QStringLiteral("--into"), target};
            const Outcome outcome = runTool(arguments);
            QCOMPARE(outcome.code, int(DataTool::Failure));
            QVERIFY2(outcome.err.contains(QStringLiteral("только чтение")),
                     qPrintable(database + QStringLiteral(": ") + outcome.err));
            QVERIFY2(!outcome.err.contains(QStringLiteral("нет таблицы")), qPrintable(outcome.err));
        }
        COMPARE_ROWS(Fixture::rows(m_pair->primary(Database)), staff());
    }

    // The primary fails while a row is being edited and the standby takes over: one post stores
    // what was typed, on the new primary, as the user expects after the server came back.
    void aPostAfterFailOverStoresTheTypedValue()
    {
        TableDataset table;
        table.setDirectory(m_pair->eitherServer(Database));
        STEP(table.open());
        STEP(table.moveTo(2));
        STEP(table.edit());
        STEP(table.setFieldText(SubscriberRecord::Sitytel, QStringLiteral("234-99-99")));

        QVERIFY2(m_pair->stopPrimaryImmediately(), qPrintable(m_pair->failure()));
        QVERIFY2(m_pair->promoteStandby(), qPrintable(m_pair->failure()));

        STEP(table.post());
        QCOMPARE(table.state(), State::Browse);
        QList<FixtureRow> expected = staff();
        expected[2][SubscriberRecord::Sitytel] = QStringLiteral("234-99-99");
        COMPARE_ROWS(Fixture::rows(m_pair->standby(Database)), expected);
    }

private:
    std::optional<ReplicaPair> m_pair;
};

QTEST_GUILESS_MAIN(TestReplicas)
#include "tst_replicas.moc"
