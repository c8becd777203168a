#include "DataError.h"
#include "ExpectFailure.h"
#include "Fixture.h"
#include "SubscriberRecord.h"
#include "TableDataset.h"

#include <QTest>

#include <unistd.h>

using Kind = DataError::Kind;

class TestServer final : public QObject
{
    Q_OBJECT

private slots:
    void readerBrowsesButCannotPost()
    {
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"})});
        const QString role = QStringLiteral("kelvo_reader_%1").arg(getpid());
        Fixture::exec(dir, QStringLiteral("DROP ROLE IF EXISTS %1; CREATE ROLE %1 LOGIN PASSWORD "
                                          "'r'; GRANT SELECT ON RedEzo TO %1")
                               .arg(role));
        {
            TableDataset table;
            table.setDirectory(
                Fixture::withSettings(dir, QStringLiteral("user=%1 password=r").arg(role)));
            table.open();
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Иванов"));
            table.edit();
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петров"));
            QString message;
            QVERIFY_FAILS_WITH_TEXT(Kind::ReadOnly, table.post(), message);
            QVERIFY2(message.startsWith(QStringLiteral("Не удалось сохранить запись")),
                     qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("permission denied")), qPrintable(message));
            QCOMPARE(table.state(), Dataset::State::Edit);
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Петров"));
        }
        QCOMPARE(Fixture::rows(dir)[0][SubscriberRecord::Fio], QStringLiteral("Иванов"));
        Fixture::exec(dir, QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role));
    }

    void twoClientsEditingOneRow()
    {
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов", "1"})});
        TableDataset a;
        TableDataset b;
        a.setDirectory(dir);
        b.setDirectory(dir);
        a.open();
        b.open();
        a.edit();
        b.edit();
        b.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петров"));
        b.post();
        a.setFieldText(SubscriberRecord::Sitytel, QStringLiteral("2"));
        QVERIFY_FAILS_WITH(Kind::ChangedByOther, a.post());
        QCOMPARE(a.state(), Dataset::State::Edit);
        a.post(); // knowingly over the other's change; only the changed column is written
        QCOMPARE(Fixture::rows(dir)[0][SubscriberRecord::Fio], QStringLiteral("Петров"));
        QCOMPARE(Fixture::rows(dir)[0][SubscriberRecord::Sitytel], QStringLiteral("2"));
        b.edit();
        b.setFieldText(SubscriberRecord::Korkab, QStringLiteral("9"));
        a.remove();
        QVERIFY_FAILS_WITH(Kind::DeletedByOther, b.post());
    }

    void failsToConnectClearly_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("wrong password")
            << "password=wrong" << Kind::Engine << "password authentication failed";
        QTest::newRow("unknown host")
            << "host=no-such-host.invalid" << Kind::Engine << "no-such-host.invalid";
    }

    void failsToConnectClearly()
    {
        QFETCH(QString, settings);
        QFETCH(Kind, kind);
        QFETCH(QString, words);
        Fixture fx;
        const QString dir = fx.create({});
        TableDataset table;
        table.setDirectory(Fixture::withSettings(dir, settings));
        QString message;
        QVERIFY_FAILS_WITH_TEXT(kind, table.open(), message);
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось подключиться")),
                 qPrintable(message));
        QVERIFY2(message.contains(words), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("wrong")), qPrintable(message)); // no password
        QVERIFY(!table.isActive());
    }

    void databaseWithoutTheTable()
    {
        Fixture fx;
        TableDataset table;
        table.setDirectory(fx.createEmpty());
        QString message;
        QVERIFY_FAILS_WITH_TEXT(Kind::NotDirectory, table.open(), message);
        QVERIFY2(message.contains(QStringLiteral("нет таблицы")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("does not exist")), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
