#include "EnvironmentValue.h"
#include "Fixture.h"
#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "postgres/PgConnection.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>

// The directory's location as the programs read their argument: a file, or a server's
// connection string read once by libpq, named without its password, and told apart from
// another location by what it leads to. libpq's defaults come from the environment set here,
// so that neither the machine nor a test server changes them.
class TestDirectoryLocation final : public QObject
{
    Q_OBJECT

    EnvironmentValue m_host{"PGHOST", "envhost"};
    EnvironmentValue m_port{"PGPORT", "6543"};
    EnvironmentValue m_database{"PGDATABASE", "envdb"};
    EnvironmentValue m_user{"PGUSER", "envuser"};
    EnvironmentValue m_hostAddress{"PGHOSTADDR", ""};
    EnvironmentValue m_service{"PGSERVICE", ""};

private slots:
    void anArgumentIsNamedWithoutItsPassword_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("shortName");
        QTest::addColumn<QString>("sentence"); // with the word "справочника"
        QTest::newRow("URI with a password")
            << "postgresql://staff:secret@db.example.org:5433/phones" << true << "phones"
            << "справочника в базе данных «phones» на сервере «db.example.org:5433»";
        QTest::newRow("URI's password as a parameter")
            << "postgres://db.example.org/phones?password=secret&user=staff" << true << "phones"
            << "справочника в базе данных «phones» на сервере «db.example.org:6543»";
        QTest::newRow("keywords with a password")
            << "host=db.example.org port=5433 password='se cret' dbname=phones" << true << "phones"
            << "справочника в базе данных «phones» на сервере «db.example.org:5433»";
        QTest::newRow("several hosts in a URI")
            << "postgresql://a.example.org:5433,b.example.org:5434/phones" << true << "phones"
            << "справочника в базе данных «phones» на серверах «a.example.org:5433», "
               "«b.example.org:5434»";
        QTest::newRow("several hosts, one port")
            << "host=a.example.org,b.example.org port=5432 dbname=phones" << true << "phones"
            << "справочника в базе данных «phones» на серверах «a.example.org:5432», "
               "«b.example.org:5432»";
        QTest::newRow("a host and its address")
            << "host=db.example.org hostaddr=10.0.0.7 dbname=phones password=secret" << true
            << "phones"
            << "справочника в базе данных «phones» на сервере «db.example.org:6543»";
        QTest::newRow("the defaults")
            << "user=staff password=secret" << true << "envdb"
            << "справочника в базе данных «envdb» на сервере «envhost:6543»";
        QTest::newRow("a path holding =") << "./x=y.db" << false << "./x=y.db"
                                          << "«./x=y.db»";
        QTest::newRow("a folder holding =")
            << "/home/a=b/Redezo.db" << false << "/home/a=b/Redezo.db"
            << "«/home/a=b/Redezo.db»";
        QTest::newRow("a file named like a URI") << "postgresql.db" << false << "postgresql.db"
                                                 << "«postgresql.db»";
    }

    void anArgumentIsNamedWithoutItsPassword()
    {
        QFETCH(QString, argument);
        QFETCH(bool, server);
        QFETCH(QString, shortName);
        QFETCH(QString, sentence);
        const DirectoryLocation location = DirectoryLocation::fromArgument(argument);
        QCOMPARE(location.isServer(), server);
        QCOMPARE(location.shortName(), shortName);
        QCOMPARE(location.inSentence(QStringLiteral("справочника")), sentence);
        const QString alone = sentence.mid(sentence.indexOf(QLatin1Char(' ')) + 1);
        QCOMPARE(location.inSentence(), server ? alone : sentence);
        QCOMPARE(location.name(), server ? alone.mid(2) : argument);
        QVERIFY(!location.name().contains(QStringLiteral("secret")));
        QVERIFY(!location.name().contains(QStringLiteral("se cret")));
        QCOMPARE(location.address().parseError(), QString());
    }

    // The password reaches libpq among the string's values, and nowhere else.
    void theStringsValuesGoToLibpq()
    {
        const PgAddress address = PgAddress::parse(
            QStringLiteral("postgresql://staff:secret@db:5433/phones?sslmode=require"));
        const std::vector<PgAddress::Setting> expected{
            {"user", "staff"}, {"password", "secret"}, {"dbname", "phones"},
            {"host", "db"},    {"port", "5433"},       {"sslmode", "require"}};
        for (const PgAddress::Setting &setting : expected) {
            QVERIFY2(std::find(address.settings().begin(), address.settings().end(), setting) !=
                         address.settings().end(),
                     setting.first.constData());
        }
        QCOMPARE(address.settings().size(), expected.size());
        QCOMPARE(address.user(), QStringLiteral("staff"));
    }

    // A string libpq cannot read fails when connecting, with libpq's reason and the name made of
    // what could be read, never a value of the string.
    void anUnreadableStringFailsWithLibpqsReason()
    {
        const DirectoryLocation location =
            DirectoryLocation::server(QStringLiteral("password=secret host"));
        QVERIFY(!location.address().parseError().isEmpty());
        PgConnection connection(location.address(), nullptr);
        try {
            connection.connect();
            QFAIL("connected with a string libpq cannot read");
        } catch (const DataError &error) {
            QCOMPARE(error.message(),
                     QStringLiteral("Не удалось подключиться к базе данных «envdb» на сервере "
                                    "«envhost:6543» (%1)")
                         .arg(location.address().parseError()));
            QVERIFY(error.message().contains(QStringLiteral("\"host\"")));
            QVERIFY(!error.message().contains(QStringLiteral("secret")));
        }
        QVERIFY(!connection.isOpen());
    }

    void serversAreTheSameByWhatTheyLeadTo_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("a URI and keywords")
            << "postgresql://staff:secret@db:5432/phones"
            << "host=db port=5432 dbname=phones user=other sslmode=require" << true;
        QTest::newRow("the defaults spelt out") << "dbname=envdb"
                                                << "postgresql://envhost:6543" << true;
        QTest::newRow("another database") << "postgresql://db/phones"
                                          << "postgresql://db/staff" << false;
        QTest::newRow("another port") << "host=db port=5432 dbname=phones"
                                      << "host=db port=5433 dbname=phones" << false;
        QTest::newRow("another host") << "postgresql://a/phones"
                                      << "postgresql://b/phones" << false;
        QTest::newRow("hosts in another order") << "postgresql://a,b/phones"
                                                << "postgresql://b,a/phones" << false;
        QTest::newRow("another service") << "service=north dbname=phones"
                                         << "service=south dbname=phones" << false;
        QTest::newRow("a file and a server") << "phones.db"
                                             << "dbname=phones" << false;
    }

    void serversAreTheSameByWhatTheyLeadTo()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        const DirectoryLocation a = DirectoryLocation::fromArgument(first);
        const DirectoryLocation b = DirectoryLocation::fromArgument(second);
        QCOMPARE(a.sameDirectoryAs(b), same);
        QCOMPARE(b.sameDirectoryAs(a), same);
    }

    void filesAreTheSameByWhatTheyName_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("one spelling") << "a.db"
                                      << "a.db" << true;
        QTest::newRow("relative and absolute") << "a.db"
                                               << "%1/a.db" << true;
        QTest::newRow("through a folder and back") << "./sub/../a.db"
                                                   << "a.db" << true;
        QTest::newRow("through a link") << "link.db"
                                        << "a.db" << true;
        QTest::newRow("another file") << "a.db"
                                      << "b.db" << false;
        QTest::newRow("one missing file, two spellings") << "new.db"
                                                         << "./sub/../new.db" << true;
        QTest::newRow("a file and a missing one") << "a.db"
                                                  << "new.db" << false;
    }

    void filesAreTheSameByWhatTheyName()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        Fixture fx;
        const WorkingDirectory cwd(fx.dir());
        for (const char *name : {"a.db", "b.db"}) {
            QFile file(fx.path(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(fx.dir()).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(fx.path(QStringLiteral("a.db")), fx.path(QStringLiteral("link.db"))));
        const DirectoryLocation a =
            DirectoryLocation::file(QString(first).replace(QStringLiteral("%1"), fx.dir()));
        const DirectoryLocation b =
            DirectoryLocation::file(QString(second).replace(QStringLiteral("%1"), fx.dir()));
        QCOMPARE(a.sameDirectoryAs(b), same);
        QCOMPARE(b.sameDirectoryAs(a), same);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryLocation)
#include "tst_directorylocation.moc"
