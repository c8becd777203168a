#include "Fixture.h"
#include "ModalBoxes.h"
#include "NoStoredPassword.h"
#include "ServerAccount.h"
#include "core/DataError.h"
#include "core/PasswordSource.h"
#include "core/SubscriberRecord.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"
#include "directory/DirectoryLocation.h"
#include "postgres/PgSessionShare.h"
#include "storage/PickList.h"
#include "windows/Program.h"
#include "windows/Unit4.h"

#include <QTest>

#include <chrono>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

// The sessions that programs named kelvo hold on the directory's database now.
int kelvoSessions(const QString &dir)
{
    const QList<QStringList> rows =
        Fixture::select(dir, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                            "current_database() AND application_name = 'kelvo'"));
    return rows.value(0).value(0).toInt();
}

QList<FixtureRow> staff(int count)
{
    QList<FixtureRow> rows;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "Сотрудник " + QByteArray::number(i);
        rows << Fixture::row(
            {"Киев", i % 2 ? "Кадры" : "Бухгалтерия", "Инженер", name.constData()});
    }
    return rows;
}

// Answers every question with the same password and counts the questions.
class CountingPasswords final : public PasswordSource
{
public:
    explicit CountingPasswords(QString password) : m_password(std::move(password)) {}
    std::optional<QString> password(const QString &, const QString &) override
    {
        ++asked;
        return m_password;
    }
    void refused(const QString &) override { ++refusals; }

    int asked = 0;
    int refusals = 0;

private:
    QString m_password;
};

} // namespace

// The program's datasets share one server session, which it ends while the program idles and
// makes again, unseen, at the next read or write.
class TestSessionShare final : public QObject
{
    Q_OBJECT

private slots:
    void windowsHoldOneSession()
    {
        Fixture fx;
        const QString dir = fx.create(staff(3));
        const WorkingDirectory cwd(fx.dir());
        Program program;
        program.setLocation(DirectoryLocation::server(dir));
        ModalBoxes errorBoxes;
        program.start();
        TForm4 &directory = program.directory();
        QVERIFY(directory.Table1().isActive());
        // A search and the search window's pick lists, as the windows ask for them.
        directory.Query().setSearch({{SubscriberRecord::Viddil, QStringLiteral("Кадры")}});
        directory.Query().open();
        QCOMPARE(directory.Query().rowCount(), 1);
        PickList sity;
        PickList viddil;
        std::vector<PickList *> lists{&sity, &viddil};
        QVERIFY(directory.Table1().distinctValues(
            {SubscriberRecord::Sity, SubscriberRecord::Viddil}, lists));
        QCOMPARE(viddil.size(), 2);
        QVERIFY(errorBoxes.boxes().isEmpty());
        QCOMPARE(kelvoSessions(dir), 1);
        QCOMPARE(program.sessions().serverSessions(), 1);
        // Another search reuses it too.
        directory.Query().close();
        directory.Query().setSearch({{SubscriberRecord::Sity, QStringLiteral("Киев")}});
        directory.Query().open();
        QCOMPARE(directory.Query().rowCount(), 3);
        QCOMPARE(kelvoSessions(dir), 1);
    }

    // After the quiet period no session is left; the next read or write makes one again with
    // nothing lost: not the rows read, the search's result, the place of either cursor, nor an
    // edit under way, typed partly before the session ended and partly after.
    void quietSessionEndsAndComesBack_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("read further rows") << QStringLiteral("read");
        QTest::newRow("read further found rows") << QStringLiteral("search");
        QTest::newRow("post a change") << QStringLiteral("post");
        QTest::newRow("edit typed across the end") << QStringLiteral("typing");
        QTest::newRow("insert") << QStringLiteral("insert");
        QTest::newRow("another's change seen") << QStringLiteral("refresh");
    }

    void quietSessionEndsAndComesBack()
    {
        QFETCH(QString, action);
        Fixture fx;
        // More rows than one page, so that moving on reads from the server.
        const QString dir = fx.create(staff(600));
        PgSessionShare share(150ms);
        DirectoryLocation location = DirectoryLocation::server(dir);
        location.setSessionShare(&share);
        TableDataset table;
        table.setLocation(location);
        table.open();
        QueryDataset query;
        query.setLocation(location);
        query.setSearch({{SubscriberRecord::Viddil, QStringLiteral("Кадры")}});
        query.open();
        QCOMPARE(query.rowCount(), 300);
        table.moveTo(5);
        query.moveTo(7);
        QCOMPARE(kelvoSessions(dir), 1);

        const auto waitForRest = [&] {
            QTRY_COMPARE_WITH_TIMEOUT(share.serverSessions(), 0, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(kelvoSessions(dir), 0, 5000);
        };
        waitForRest();
        QVERIFY(table.isActive());
        QVERIFY(query.isActive());
        QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Сотрудник 5"));
        QCOMPARE(query.fieldText(SubscriberRecord::Fio), QStringLiteral("Сотрудник 15"));

        if (action == QLatin1String("read")) {
            table.last();
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Сотрудник 599"));
            table.moveTo(299);
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Сотрудник 299"));
        } else if (action == QLatin1String("search")) {
            query.last();
            QCOMPARE(query.fieldText(SubscriberRecord::Fio), QStringLiteral("Сотрудник 599"));
            QCOMPARE(query.rowCount(), 300);
        } else if (action == QLatin1String("post")) {
            table.edit();
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петренко"));
            table.post();
        } else if (action == QLatin1String("typing")) {
            table.edit();
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Пет"));
            waitForRest();
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петренко"));
            table.post();
        } else if (action == QLatin1String("insert")) {
            table.append();
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Новиков"));
            table.post();
            QCOMPARE(table.recordCount(), 601);
        } else if (action == QLatin1String("refresh")) {
            Fixture::exec(dir, QStringLiteral("UPDATE RedEzo SET FIO = 'Другой' WHERE rowid = 6"));
            table.refresh();
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Другой"));
        }
        QCOMPARE(kelvoSessions(dir), 1);
        if (action == QLatin1String("post") || action == QLatin1String("typing")) {
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Петренко"));
            const QList<QStringList> stored = Fixture::select(
                dir, Fixture::engineSql(QStringLiteral("SELECT FIO FROM RedEzo WHERE rowid = 6")));
            QCOMPARE(stored.value(0).value(0), QStringLiteral("Петренко"));
            QCOMPARE(table.recordCount(), 600);
        }
        if (action == QLatin1String("insert")) {
            const QList<QStringList> stored = Fixture::select(
                dir, QStringLiteral("SELECT count(*) FROM \"RedEzo\" WHERE \"FIO\" = 'Новиков'"));
            QCOMPARE(stored.value(0).value(0), QStringLiteral("1"));
        }
        // And it ends again once the program is idle.
        waitForRest();
    }

    // A password typed for this run makes the session again without a question; a server that
    // refuses the account meanwhile fails the post in a sentence, leaves the edit as it was, and
    // the next post after it takes the account again stores it.
    void comingBackAsksNothingAndSurvivesARefusal()
    {
        Fixture fx;
        const QString dir = fx.create(staff(3));
        const ServerAccount account(dir, QStringLiteral("Пароль 7"));
        // Found nowhere but in the answer; the fixture's own statements need its password back.
        std::optional<NoStoredPassword> noStoredPassword(std::in_place);
        const auto asFixture = [&](const QString &sql) {
            noStoredPassword.reset();
            Fixture::exec(dir, sql);
            noStoredPassword.emplace();
        };
        CountingPasswords passwords(QStringLiteral("Пароль 7"));
        PgSessionShare share(100ms);
        DirectoryLocation location = DirectoryLocation::server(account.connectionString());
        location.setPasswordSource(&passwords);
        location.setSessionShare(&share);
        TableDataset table;
        table.setLocation(location);
        table.open();
        QueryDataset query;
        query.setLocation(location);
        query.setSearch({{SubscriberRecord::Sity, QStringLiteral("Киев")}});
        query.open();
        QCOMPARE(passwords.asked, 1);
        QTRY_COMPARE_WITH_TIMEOUT(share.serverSessions(), 0, 5000);
        table.refresh();
        query.last();
        QCOMPARE(query.fieldText(SubscriberRecord::Fio), QStringLiteral("Сотрудник 2"));
        QCOMPARE(passwords.asked, 1);
        QCOMPARE(passwords.refusals, 0);

        table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петренко"));
        QTRY_COMPARE_WITH_TIMEOUT(share.serverSessions(), 0, 5000);
        asFixture(QStringLiteral("ALTER ROLE \"%1\" NOLOGIN").arg(account.name()));
        try {
            table.post();
            QFAIL("posted through an account that may not log in");
        } catch (const DataError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("Не удалось подключиться к")),
                     qPrintable(error.message()));
        }
        QVERIFY(table.isEditing());
        QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Петренко"));
        asFixture(QStringLiteral("ALTER ROLE \"%1\" LOGIN").arg(account.name()));
        table.post();
        noStoredPassword.reset();
        const QList<QStringList> stored = Fixture::select(
            dir, QStringLiteral("SELECT \"FIO\" FROM \"RedEzo\" ORDER BY \"ID\" LIMIT 1"));
        QCOMPARE(stored.value(0).value(0), QStringLiteral("Петренко"));
    }
};

QTEST_MAIN(TestSessionShare)
#include "tst_sessionshare.moc"
