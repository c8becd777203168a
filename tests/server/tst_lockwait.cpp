#include "EnvironmentValue.h"
#include "ExpectFailure.h"
#include "Fixture.h"
#include "ServerAccount.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/StorageReads.h"
#include "storage/StorageSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <libpq-fe.h>

#include <memory>
#include <optional>

using Kind = DataError::Kind;

namespace {

// The program's bound on a wait, in seconds, as the tests set it: short, so that a test waits
// a second or two instead of the program's half minute.
constexpr char BoundVariable[] = "KELVO_PG_STATEMENT_SECONDS";
// Well under the program's own bound of 30 s, and over the test's bound with the look for who
// holds the lock: a wait that ends later did not keep the test's bound.
constexpr int EndsWithinMs = 20000;

// The application name the other session gives itself, as a report tool or psql would.
const QString HolderProgram = QStringLiteral("staff-report");

// Another account's session that began a transaction, touched the directory's table as every
// write does (the change counter's trigger takes its row), and sits idle with it open: a
// client stopped in a debugger, a forgotten psql. Every other writer waits for it.
class OpenTransaction final
{
public:
    explicit OpenTransaction(const QString &connection)
        : m_conn(PQconnectdb(connection.toUtf8().constData()))
    {
        if (PQstatus(m_conn) != CONNECTION_OK) {
            m_failure = QString::fromUtf8(PQerrorMessage(m_conn));
            return;
        }
        for (const char *sql : {"BEGIN", "UPDATE \"RedEzo\" SET \"FIO\" = \"FIO\" WHERE false"}) {
            PGresult *result = PQexec(m_conn, sql);
            if (PQresultStatus(result) != PGRES_COMMAND_OK)
                m_failure = QString::fromUtf8(PQresultErrorMessage(result));
            PQclear(result);
        }
    }
    ~OpenTransaction() { end(); }
    OpenTransaction(const OpenTransaction &) = delete;
    OpenTransaction &operator=(const OpenTransaction &) = delete;

    // Empty when the transaction is open and holds the counter's row.
    const QString &failure() const { return m_failure; }
    // Ends the session, and with it the transaction, which changed nothing.
    void end()
    {
        PQfinish(m_conn);
        m_conn = nullptr;
    }

private:
    PGconn *m_conn = nullptr;
    QString m_failure;
};

// The connection string of an account, with the application name it gives itself.
QString holderConnection(const ServerAccount &account, const QString &password)
{
    return account.connectionString(ServerAccount::Form::Keywords, password) +
           QStringLiteral(" application_name=") + HolderProgram;
}

// Says what is missing from the message that names who holds the lock; empty when nothing is.
QString missingFromHolderSentence(const QString &message, const ServerAccount &holder,
                                  bool withTime)
{
    QStringList missing;
    for (const QString &words : {QStringLiteral("учётная запись «%1»").arg(holder.name()),
                                 QStringLiteral("программа «%1»").arg(HolderProgram),
                                 QStringLiteral("ничего не изменено")}) {
        if (!message.contains(words))
            missing << words;
    }
    // Since when, on today's clock (a date before it on another day).
    static const QRegularExpression since(
        QStringLiteral("транзакция открыта с (\\d\\d\\.\\d\\d\\.\\d{4} )?\\d\\d:\\d\\d:\\d\\d"));
    if (message.contains(since) != withTime)
        missing << (withTime ? QStringLiteral("the time the transaction began")
                             : QStringLiteral("no time (the account may not see it)"));
    if (missing.isEmpty())
        return {};
    return QStringLiteral("%1 — not in: %2").arg(missing.join(QLatin1String(", ")), message);
}

QList<FixtureRow> staff()
{
    return {Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко", "1"}),
            Fixture::row({"Львов", "Склад", "Кладовщик", "Петренко", "2"})};
}

} // namespace

// A session elsewhere that keeps its transaction open on the directory's table: every wait of
// the program and of the data tool for it ends at the program's bound, and the user is told
// who holds the table and that nothing was changed.
class TestLockWait final : public QObject
{
    Q_OBJECT

private slots:
    // A post and a delete in the directory's window wait for the other session's transaction:
    // each is stopped at the bound, says who holds the table, and changes nothing; the row
    // stays as typed and goes in once the other session ends. As the server's superuser, who
    // sees when the other transaction began, and as an account that may not see that.
    void aWriteBehindAnOpenTransactionNamesItsHolder_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("ownAccount");
        QTest::newRow("edit") << "edit" << false;
        QTest::newRow("insert") << "insert" << false;
        QTest::newRow("delete") << "delete" << false;
        QTest::newRow("edit, an account of its own") << "edit" << true;
    }

    void aWriteBehindAnOpenTransactionNamesItsHolder()
    {
        QFETCH(QString, operation);
        QFETCH(bool, ownAccount);
        Fixture fx;
        const QString dir = fx.createAsTool(staff());
        const ServerAccount holder(dir, QStringLiteral("holder-password"));
        std::optional<ServerAccount> own;
        if (ownAccount)
            own.emplace(dir, QStringLiteral("own-password"));
        const EnvironmentValue bound(BoundVariable, "1");
        TableDataset table;
        table.setDirectory(ownAccount ? own->connectionString(ServerAccount::Form::Keywords,
                                                              QStringLiteral("own-password"))
                                      : dir);
        table.open();
        const auto write = [&] {
            if (operation == QLatin1String("delete"))
                table.remove();
            else
                table.post();
        };
        if (operation == QLatin1String("insert"))
            table.append();
        else if (operation == QLatin1String("edit"))
            table.edit();
        if (operation != QLatin1String("delete"))
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Шевченко"));

        OpenTransaction other(holderConnection(holder, QStringLiteral("holder-password")));
        QVERIFY2(other.failure().isEmpty(), qPrintable(other.failure()));
        QString message;
        QElapsedTimer waited;
        waited.start();
        QVERIFY_FAILS_WITH_TEXT(Kind::TooLong, write(), message);
        QVERIFY2(waited.elapsed() < EndsWithinMs, qPrintable(QString::number(waited.elapsed())));
        const QString missing = missingFromHolderSentence(message, holder, !ownAccount);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QCOMPARE(Fixture::rows(dir), staff());

        // Nothing of the user's is lost: once the other session is gone, the write goes in.
        other.end();
        write();
        const QList<FixtureRow> rows = Fixture::rows(dir);
        QCOMPARE(rows.size(), operation == QLatin1String("insert")   ? 3
                              : operation == QLatin1String("delete") ? 1
                                                                     : 2);
        if (operation == QLatin1String("edit"))
            QCOMPARE(rows[0][SubscriberRecord::Fio], QStringLiteral("Шевченко"));
    }

    // The data tool's import waits for the other session at the end of its copy, where the
    // change counter's trigger runs: it ends at the bound with the holder named and the
    // directory as it was. Meanwhile the server shows the waiting session as the tool's
    // command.
    void anImportBehindAnOpenTransactionNamesItsHolder()
    {
        Fixture fx;
        const QString dir = fx.createAsTool(staff());
        const ServerAccount holder(dir, QStringLiteral("holder-password"));
        QFile csv(fx.path(QStringLiteral("new.csv")));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("VIDDIL,FIO\nКадры,Коваленко\nСклад,Бондаренко\n");
        csv.close();

        OpenTransaction other(holderConnection(holder, QStringLiteral("holder-password")));
        QVERIFY2(other.failure().isEmpty(), qPrintable(other.failure()));
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Long enough to see the waiting session below.
        environment.insert(QLatin1String(BoundVariable), QStringLiteral("3"));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(KELVO_DATA_PROGRAM),
                   {QStringLiteral("import"), csv.fileName(), QStringLiteral("--into"), dir});
        QVERIFY(tool.waitForStarted());
        const QString waiting = QStringLiteral(
            "SELECT application_name FROM pg_stat_activity WHERE datname = current_database() "
            "AND wait_event_type = 'Lock'");
        QList<QStringList> waiters;
        QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning ||
                                     !(waiters = Fixture::select(dir, waiting)).isEmpty(),
                                 EndsWithinMs);
        QCOMPARE(waiters, QList<QStringList>{{QStringLiteral("kelvo-data import")}});

        const bool ended =
            tool.state() == QProcess::NotRunning || tool.waitForFinished(EndsWithinMs);
        if (!ended) {
            tool.kill();
            tool.waitForFinished();
        }
        QVERIFY2(ended, "the import still waited for the other session");
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QCOMPARE(tool.exitCode(), int(DataTool::Failure));
        QVERIFY2(err.startsWith(QStringLiteral("kelvo-data: Не удалось записать справочник")),
                 qPrintable(err));
        const QString missing = missingFromHolderSentence(err, holder, true);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        other.end();
        QCOMPARE(Fixture::rows(dir), staff());
    }

    // A statement that runs past the bound without waiting for anyone is stopped in the
    // program's usual words, naming nobody.
    void aLongStatementIsStoppedNamingNobody()
    {
        Fixture fx;
        const QString dir = fx.createAsTool(staff());
        const EnvironmentValue bound(BoundVariable, "1");
        const auto storage = StorageFactory::create(DirectoryLocation::fromArgument(dir));
        storage->session().openForStatements();
        RowBlock rows(SubscriberRecord::ColumnCount);
        std::optional<DataError> failure;
        QElapsedTimer waited;
        waited.start();
        try {
            storage->reads().select(QStringLiteral("SELECT pg_sleep(60)::text AS \"SITY\""), {},
                                    rows);
        } catch (const DataError &error) {
            failure = error;
        }
        QVERIFY2(waited.elapsed() < EndsWithinMs, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), Kind::TooLong);
        const QString message = failure->explained(QStringLiteral("Не удалось")).message();
        QVERIFY2(message.contains(QStringLiteral("запрос выполнялся дольше, чем разрешено")),
                 qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("учётная запись")), qPrintable(message));
    }

    // Each client names itself to the server, so that an administrator tells the sessions
    // apart: the program as "kelvo", each command of the data tool by its command line's first
    // words; a name the user gave (in the connection string, or PGAPPNAME) wins. What the
    // server saw is kept by a trigger on the table, from each write's own session.
    void eachClientNamesItselfToTheServer_data()
    {
        QTest::addColumn<QStringList>("clients");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QStringList>("seen");
        QTest::newRow("the program")
            << QStringList{"program"} << QString() << QByteArray() << QStringList{"kelvo"};
        QTest::newRow("import") << QStringList{"import"} << QString() << QByteArray()
                                << QStringList{"kelvo-data import"};
        QTest::newRow("the program after the tool in one process")
            << QStringList{"import", "program"} << QString() << QByteArray()
            << QStringList{"kelvo-data import", "kelvo"};
        QTest::newRow("the program, named in the string")
            << QStringList{"program"} << "application_name=front-desk" << QByteArray()
            << QStringList{"front-desk"};
        QTest::newRow("import, named in the string")
            << QStringList{"import"} << "application_name=front-desk" << QByteArray()
            << QStringList{"front-desk"};
        QTest::newRow("the program, named by PGAPPNAME")
            << QStringList{"program"} << QString() << QByteArray("night-sync")
            << QStringList{"night-sync"};
    }

    void eachClientNamesItselfToTheServer()
    {
        QFETCH(QStringList, clients);
        QFETCH(QString, setting);
        QFETCH(QByteArray, environment);
        QFETCH(QStringList, seen);
        Fixture fx;
        const QString dir = fx.createAsTool(staff());
        Fixture::exec(
            dir, QStringLiteral("CREATE TABLE seen (n serial, name text);"
                                "CREATE FUNCTION note_name() RETURNS trigger LANGUAGE plpgsql AS "
                                "$$BEGIN INSERT INTO seen (name) VALUES "
                                "(current_setting('application_name')); RETURN NULL; END$$;"
                                "CREATE TRIGGER noted AFTER INSERT ON RedEzo FOR EACH STATEMENT "
                                "EXECUTE FUNCTION note_name()"));
        QFile csv(fx.path(QStringLiteral("new.csv")));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("FIO\nКоваленко\n");
        csv.close();
        const QString directory = setting.isEmpty() ? dir : Fixture::withSettings(dir, setting);
        std::optional<EnvironmentValue> named;
        if (!environment.isEmpty())
            named.emplace("PGAPPNAME", environment);
        for (const QString &client : std::as_const(clients)) {
            if (client == QLatin1String("program")) {
                TableDataset table;
                table.setDirectory(directory);
                STEP(table.open());
                STEP(table.append());
                table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Бондаренко"));
                STEP(table.post());
            } else {
                const Outcome outcome =
                    runTool({client, csv.fileName(), QStringLiteral("--into"), directory});
                QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
            }
        }
        QStringList names;
        for (const QStringList &row : Fixture::select(dir, QStringLiteral("SELECT name FROM seen "
                                                                          "ORDER BY n")))
            names << row.value(0);
        QCOMPARE(names, seen);
    }
};

QTEST_GUILESS_MAIN(TestLockWait)
#include "tst_lockwait.moc"
