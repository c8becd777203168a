#include "EnvironmentValue.h"
#include "ExpectFailure.h"
#include "FileBytes.h"
#include "Fixture.h"
#include "Pooler.h"
#include "RowCheck.h"
#include "ServerAccount.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"
#include "dbcontrols/DatasetModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <libpq-fe.h>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(Pooler::Mode)

namespace {

// Server sessions per directory and user. In transaction pooling every client of a directory
// shares the one session; in session pooling each client connected at once needs its own
// (the two datasets, the search's kept session and a check), or it would wait.
int poolSize(Pooler::Mode mode)
{
    return mode == Pooler::Mode::Transaction ? 1 : 4;
}

void addModes()
{
    QTest::addColumn<Pooler::Mode>("mode");
    QTest::newRow("session") << Pooler::Mode::Session;
    QTest::newRow("transaction") << Pooler::Mode::Transaction;
}

// Thirty subscribers, every one told apart by name and telephone, in two departments.
QList<FixtureRow> staff()
{
    QList<FixtureRow> rows;
    for (int i = 0; i < 30; ++i)
        rows << FixtureRow{QStringLiteral("Киев"),
                           i % 2 ? QStringLiteral("Бухгалтерия") : QStringLiteral("Склад"),
                           QStringLiteral("инженер"),
                           QStringLiteral("Абонент %1").arg(i, 2, 10, QLatin1Char('0')),
                           QStringLiteral("234-10-%1").arg(i, 2, 10, QLatin1Char('0')),
                           QString::number(100 + i),
                           QString::number(i),
                           QString()};
    return rows;
}

SearchStatement searchOf(const QString &department)
{
    SearchCriteria criteria;
    criteria.texts[0] = department; // VIDDIL
    return BuildSearchStatement(criteria);
}

// The names a model shows, as a grid reads them: one cell at a time.
QStringList shownNames(const QAbstractItemModel &model)
{
    QStringList names;
    for (int r = 0; r < model.rowCount(); ++r)
        names << model.data(model.index(r, SubscriberRecord::Fio)).toString();
    return names;
}

QStringList namesOf(const QList<FixtureRow> &rows, const QString &department = {})
{
    QStringList names;
    for (const FixtureRow &row : rows)
        if (department.isEmpty() || row[SubscriberRecord::Viddil] == department)
            names << row[SubscriberRecord::Fio];
    return names;
}

QString settingThrough(const QString &connection, const QString &name)
{
    return Fixture::select(connection, QStringLiteral("SHOW %1").arg(name)).value(0).value(0);
}

} // namespace

// The program behind pgbouncer, as an organisation runs it before its server: in session
// pooling, and in transaction pooling, where the server's sessions pass from client to client
// between transactions, so that nothing a client leaves in a session may be counted on by it,
// nor reach the next client.
class TestPooler final : public QObject
{
    Q_OBJECT

private slots:
    // The directory window's table and a search result, open together on one directory and
    // used in turns, as a user does with the two windows: every row either shows is the right
    // one, and every change is stored. As the server's superuser and as an account of its own.
    void windowsTakingTurnsOnOneDirectory_data()
    {
        QTest::addColumn<Pooler::Mode>("mode");
        QTest::addColumn<bool>("ownAccount");
        QTest::newRow("session") << Pooler::Mode::Session << false;
        QTest::newRow("transaction") << Pooler::Mode::Transaction << false;
        QTest::newRow("transaction, own account") << Pooler::Mode::Transaction << true;
    }

    void windowsTakingTurnsOnOneDirectory()
    {
        QFETCH(Pooler::Mode, mode);
        QFETCH(bool, ownAccount);
        Fixture fx;
        QList<FixtureRow> expected = staff();
        const QString directory = fx.create(expected);
        Pooler pooler(mode, poolSize(mode));
        std::optional<ServerAccount> account;
        QString login = directory;
        if (ownAccount) {
            account.emplace(directory, QStringLiteral("Pa55word"));
            QVERIFY2(pooler.addAccount(account->name(), QStringLiteral("Pa55word")),
                     qPrintable(pooler.failure()));
            login = account->connectionString(ServerAccount::Form::Keywords,
                                              QStringLiteral("Pa55word"));
        }
        QVERIFY2(pooler.start(), qPrintable(pooler.failure()));
        const QString dir = pooler.through(login);

        DataSource tableSource;
        DataSource searchSource;
        TableDataset table;
        QueryDataset query;
        DatasetModel tableModel(&tableSource);
        DatasetModel searchModel(&searchSource);
        QAbstractItemModelTester tableTester(
            &tableModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester searchTester(
            &searchModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A row that cannot be read shows blank and is told here.
        QSignalSpy tableFailures(&table, &Dataset::readFailed);
        QSignalSpy searchFailures(&query, &Dataset::readFailed);
        const QString stores = QStringLiteral("Склад");
        const QString accounts = QStringLiteral("Бухгалтерия");

        table.setDirectory(dir);
        query.setDirectory(dir);
        STEP(ShowAllRecords(tableSource, table));
        STEP(RunSearch(searchSource, query, searchOf(stores)));
        QCOMPARE(shownNames(tableModel), namesOf(expected));
        QCOMPARE(shownNames(searchModel), namesOf(expected, stores));

        // The cursors move in turns, each move reading its own rows.
        for (int i = 0; i < 15; ++i) {
            STEP(table.moveTo(29 - i));
            QCOMPARE(table.fieldText(SubscriberRecord::Fio),
                     expected[29 - i][SubscriberRecord::Fio]);
            STEP(query.moveTo(i));
            QCOMPARE(query.fieldText(SubscriberRecord::Fio),
                     expected[2 * i][SubscriberRecord::Fio]);
        }

        // An edit posted from the table, the search run again between the typing and the post.
        STEP(table.moveTo(4));
        STEP(table.edit());
        STEP(table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Исправлен")));
        STEP(table.setFieldText(SubscriberRecord::Viddil, accounts));
        STEP(RunSearch(searchSource, query, searchOf(accounts)));
        STEP(table.post());
        expected[4][SubscriberRecord::Fio] = QStringLiteral("Исправлен");
        expected[4][SubscriberRecord::Viddil] = accounts;
        COMPARE_ROWS(Fixture::rows(directory), expected);
        QCOMPARE(shownNames(searchModel), namesOf(staff(), accounts));

        // A delete, then a new row, each with a search between.
        STEP(table.moveTo(7));
        STEP(table.remove());
        expected.removeAt(7);
        STEP(RunSearch(searchSource, query, searchOf(accounts)));
        QCOMPARE(shownNames(searchModel), namesOf(expected, accounts));
        STEP(table.append());
        STEP(table.setFieldText(SubscriberRecord::Viddil, stores));
        STEP(table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Новый")));
        STEP(table.post());
        expected << Fixture::row({nullptr, "Склад", nullptr, "Новый"});
        COMPARE_ROWS(Fixture::rows(directory), expected);

        STEP(RunSearch(searchSource, query, searchOf(stores)));
        QCOMPARE(shownNames(searchModel), namesOf(expected, stores));
        STEP(table.refresh());
        QCOMPARE(shownNames(tableModel), namesOf(expected));
        QCOMPARE(tableFailures.count(), 0);
        QCOMPARE(searchFailures.count(), 0);
    }

    // After the program's datasets (the table, and a search, which reads only) ran through the
    // pooler, another client of the pooler finds the server's sessions as the server sets them
    // up: neither read-only nor with the program's statement timeout.
    void noSettingOutlivesTheProgramsWork_data() { addModes(); }

    void noSettingOutlivesTheProgramsWork()
    {
        QFETCH(Pooler::Mode, mode);
        Fixture fx;
        const QString directory = fx.create(staff());
        const QString serverTimeout =
            settingThrough(directory, QStringLiteral("statement_timeout"));
        QCOMPARE(settingThrough(directory, QStringLiteral("default_transaction_read_only")),
                 QStringLiteral("off"));
        Pooler pooler(mode, poolSize(mode));
        QVERIFY2(pooler.start(), qPrintable(pooler.failure()));
        const QString dir = pooler.through(directory);
        {
            DataSource tableSource;
            TableDataset table;
            table.setDirectory(dir);
            STEP(ShowAllRecords(tableSource, table));
            STEP(table.last());
            DataSource searchSource;
            QueryDataset query;
            query.setDirectory(dir);
            STEP(RunSearch(searchSource, query, searchOf(QStringLiteral("Склад"))));
            QCOMPARE(query.recordCount(), 15);
            STEP(query.last());
        }
        // The program's connections are closed: their sessions now serve others. Both settings
        // at once, so that a failure shows each.
        const QString settings =
            QStringLiteral("default_transaction_read_only=%1 statement_timeout=%2");
        QCOMPARE(settings.arg(settingThrough(dir, QStringLiteral("default_transaction_read_only")),
                              settingThrough(dir, QStringLiteral("statement_timeout"))),
                 settings.arg(QStringLiteral("off"), serverTimeout));
    }

    // A table opened after a search, which reads only, still writes: the search's session
    // being read-only is never the table's.
    void aTableOpenedAfterASearchWrites_data() { addModes(); }

    void aTableOpenedAfterASearchWrites()
    {
        QFETCH(Pooler::Mode, mode);
        Fixture fx;
        QList<FixtureRow> expected = staff();
        const QString directory = fx.create(expected);
        Pooler pooler(mode, poolSize(mode));
        QVERIFY2(pooler.start(), qPrintable(pooler.failure()));
        const QString dir = pooler.through(directory);

        DataSource source;
        QueryDataset query;
        query.setDirectory(dir);
        STEP(RunSearch(source, query, searchOf(QStringLiteral("Склад"))));
        QCOMPARE(query.recordCount(), 15);
        // Closed, the search keeps its session for the next one, as the search window does.
        query.close();

        TableDataset table;
        table.setDirectory(dir);
        STEP(table.open());
        STEP(table.moveTo(3));
        STEP(table.edit());
        STEP(table.setFieldText(SubscriberRecord::Email, QStringLiteral("a@example.org")));
        STEP(table.post());
        expected[3][SubscriberRecord::Email] = QStringLiteral("a@example.org");
        COMPARE_ROWS(Fixture::rows(directory), expected);
    }

    // The data tool through a pooler: out of the server into a CSV file and a directory file,
    // and into the server from both, each time with every row.
    void theDataToolWorksThroughThePooler_data() { addModes(); }

    void theDataToolWorksThroughThePooler()
    {
        QFETCH(Pooler::Mode, mode);
        Fixture fx;
        const QList<FixtureRow> rows = staff();
        const QString source = fx.create(rows);
        const QString fromFile = fx.createEmpty(QStringLiteral("from-file"));
        const QString fromCsv = fx.createEmpty(QStringLiteral("from-csv"));
        const QString file = fx.path(QStringLiteral("copy.db"));
        Pooler pooler(mode, poolSize(mode));
        QVERIFY2(pooler.start(), qPrintable(pooler.failure()));
        WorkingDirectory cwd(fx.dir());

        Outcome outcome = runTool({QStringLiteral("export"), QStringLiteral("staff.csv"),
                                   QStringLiteral("--from"), pooler.through(source)});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        const QString csv = QString::fromUtf8(readFile(fx.path(QStringLiteral("staff.csv"))));
        for (const FixtureRow &row : rows)
            QVERIFY2(csv.contains(row[SubscriberRecord::Sitytel]), qPrintable(csv));

        outcome = runTool({QStringLiteral("copy"), pooler.through(source), file});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        COMPARE_ROWS(Fixture::rows(file), rows);

        outcome = runTool({QStringLiteral("copy"), file, pooler.through(fromFile)});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        COMPARE_ROWS(Fixture::rows(fromFile), rows);

        outcome = runTool({QStringLiteral("import"), QStringLiteral("staff.csv"),
                           QStringLiteral("--into"), pooler.through(fromCsv)});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        QCOMPARE(namesOf(Fixture::rows(fromCsv)), namesOf(rows));
    }

    // Behind the pooler the number of the program's session is the pooler's own: a post held
    // up by another session's open transaction still ends at the program's bound (set short
    // here), in its usual words, and names nobody rather than a stranger who has that number
    // on the server.
    void aPostHeldUpBehindThePoolerNamesNobody_data() { addModes(); }

    void aPostHeldUpBehindThePoolerNamesNobody()
    {
        QFETCH(Pooler::Mode, mode);
        Fixture fx;
        const QString directory = fx.createAsTool(staff());
        Pooler pooler(mode, poolSize(mode));
        QVERIFY2(pooler.start(), qPrintable(pooler.failure()));
        const EnvironmentValue bound("KELVO_PG_STATEMENT_SECONDS", "1");
        TableDataset table;
        table.setDirectory(pooler.through(directory));
        STEP(table.open());
        STEP(table.edit());
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Шевченко"));
        // Straight on the server: a transaction that wrote to the table, left open.
        std::unique_ptr<PGconn, void (*)(PGconn *)> other(
            PQconnectdb(directory.toUtf8().constData()), &PQfinish);
        for (const char *sql : {"BEGIN", "UPDATE \"RedEzo\" SET \"FIO\" = \"FIO\" WHERE false"}) {
            PGresult *result = PQexec(other.get(), sql);
            const ExecStatusType status = PQresultStatus(result);
            PQclear(result);
            QCOMPARE(status, PGRES_COMMAND_OK);
        }
        QString message;
        QVERIFY_FAILS_WITH_TEXT(DataError::Kind::TooLong, table.post(), message);
        QVERIFY2(message.contains(QStringLiteral("запрос выполнялся дольше, чем разрешено")),
                 qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("учётная запись")), qPrintable(message));
        other.reset();
        STEP(table.post());
        QCOMPARE(Fixture::rows(directory).front()[SubscriberRecord::Fio],
                 QStringLiteral("Шевченко"));
    }
};

QTEST_GUILESS_MAIN(TestPooler)
#include "tst_pooler.moc"
