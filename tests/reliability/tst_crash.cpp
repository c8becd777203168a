#include "ConnectionSpy.h"
#include "DriverProcess.h"
#include "FileCheck.h"
#include "Fixture.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"

#include <QFile>
#include <QTest>

#include <sqlite3.h>

namespace {

QList<FixtureRow> staff()
{
    QList<FixtureRow> rows;
    for (int i = 0; i < 30; ++i) {
        const QByteArray n = QByteArray::number(i);
        rows << Fixture::row({"Киев", "Отдел " + n, "инженер", "Сотрудник " + n, "23410" + n,
                              "1" + n, "к. " + n, "s" + n + "@kelvo.example.org"});
    }
    return rows;
}

FixtureRow driverRow(int i)
{
    FixtureRow row = Fixture::row({"K"});
    row[SubscriberRecord::Fio] = QStringLiteral("K-%1").arg(i);
    row[SubscriberRecord::Intel] = QString::number(i);
    return row;
}

// Opens the table as the program does at its next start, which also rolls back whatever a
// killed writer left half done, and posts one more row to show that writing goes on.
// Returns the engine's complaint, or an empty string.
QString reopenAndPost(const QString &file, int *rows)
{
    TableDataset table;
    table.setFileName(file);
    try {
        table.open();
        *rows = table.recordCount();
        table.append();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("после сбоя"));
        table.post();
    } catch (const DataError &error) {
        return error.message();
    }
    return {};
}

FixtureRow afterCrashRow()
{
    return Fixture::row({nullptr, nullptr, nullptr, "после сбоя"});
}

int commits(void *count)
{
    ++*static_cast<int *>(count);
    return 0; // let it commit
}

} // namespace

// A process killed outright, at any moment, costs at most the post it was in the middle of.
class TestCrash final : public QObject
{
    Q_OBJECT

private slots:
    void killedWhilePostingKeepsEveryCompletedPost_data()
    {
        QTest::addColumn<int>("killAfter");
        QTest::newRow("at the first post") << 1;
        QTest::newRow("after a few") << 17;
        QTest::newRow("after many") << 300;
    }

    void killedWhilePostingKeepsEveryCompletedPost()
    {
        QFETCH(int, killAfter);
        Fixture fx;
        const QString file = fx.create(staff());
        DriverProcess program;
        QVERIFY(program.start(fx.dir(), {QStringLiteral("open"), QStringLiteral("insert"),
                                         QStringLiteral("K"), QStringLiteral("1000000")}));
        for (int seen = 0; seen < killAfter; ++seen)
            QVERIFY2(!program.waitForLine(QStringLiteral("posted ")).isNull(),
                     qPrintable(program.transcript()));
        program.kill();
        // Every line the process wrote before it died counts as a completed post.
        const int completed = program.count(QStringLiteral("posted "));
        QVERIFY(completed >= killAfter);

        // The table opens; a journal the dead process left is rolled back, or, when it had
        // not yet begun to change the file, ignored and then replaced by the next post's.
        int shown = 0;
        const QString failure = reopenAndPost(file, &shown);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));
        QList<FixtureRow> expected = staff();
        for (int i = 0; i < completed; ++i)
            expected << driverRow(i);
        expected << afterCrashRow();
        const QString why = FileCheck::problems(file, expected);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // At most the post that was under way when the process died went through as well.
        const QList<FixtureRow> present = Fixture::rows(file);
        const bool oneMore = present.size() == expected.size() + 1 &&
                             present[present.size() - 2] == driverRow(completed);
        QVERIFY2(
            present.size() == expected.size() || oneMore,
            qPrintable(QStringLiteral("%1 rows for %2 posts").arg(present.size()).arg(completed)));
        QCOMPARE(shown, int(present.size()) - 1);
    }

    void killedInsideBigTransactionRollsBack()
    {
        // Another program dies in a write so big that its changes already reached the file;
        // the journal it leaves behind puts every page back at the next opening.
        Fixture fx;
        const QString file = fx.create(staff());
        const QByteArray before = [&file] {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        DriverProcess other;
        QVERIFY(other.start(fx.dir(), {QStringLiteral("hold"), QStringLiteral("immediate"),
                                       QStringLiteral("2000"), QStringLiteral("10")}));
        QVERIFY2(!other.waitForLine(QStringLiteral("held")).isNull(),
                 qPrintable(other.transcript()));
        QFile changed(file);
        QVERIFY(changed.open(QIODevice::ReadOnly));
        QVERIFY2(changed.readAll() != before, "the write never reached the file");
        QVERIFY(QFile::exists(file + QStringLiteral("-journal")));
        other.kill();

        int shown = 0;
        const QString failure = reopenAndPost(file, &shown);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(shown, 30);
        QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));
        const QString why = FileCheck::problems(file, staff() << afterCrashRow());
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(Fixture::rows(file).size(), 31);
    }

    void journalIsOnAndEveryWriteIsOneTransaction()
    {
        Fixture fx;
        const QString file = fx.create(staff());
        TableDataset table;
        table.setFileName(file);
        sqlite3 *connection = nullptr;
        {
            ConnectionSpy spy(file);
            table.open();
            connection = spy.first();
        }
        QVERIFY(connection);
        // A rollback journal beside the file, synced before and after each commit.
        QCOMPARE(ConnectionSpy::query(connection, QStringLiteral("PRAGMA journal_mode")),
                 QStringLiteral("delete"));
        QCOMPARE(ConnectionSpy::query(connection, QStringLiteral("PRAGMA synchronous")),
                 QStringLiteral("2")); // FULL
        QCOMPARE(sqlite3_get_autocommit(connection), 1);

        int count = 0;
        sqlite3_commit_hook(connection, &commits, &count);
        table.moveTo(2);
        table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Изменён"));
        table.setFieldText(SubscriberRecord::Email, QStringLiteral("new@kelvo.example.org"));
        table.post();
        QCOMPARE(count, 1);
        table.append();
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            table.setFieldText(c, QStringLiteral("новый %1").arg(c));
        table.post();
        QCOMPARE(count, 2);
        table.moveTo(7);
        table.remove();
        QCOMPARE(count, 3);
        // Reading takes no transaction that could outlive the call and hold writers off.
        for (table.first(); !table.eof(); table.next())
            table.fieldText(SubscriberRecord::Fio);
        QCOMPARE(count, 3);
        QCOMPARE(sqlite3_get_autocommit(connection), 1);
        sqlite3_commit_hook(connection, nullptr, nullptr);

        QList<FixtureRow> expected = staff();
        expected[2][SubscriberRecord::Fio] = QStringLiteral("Изменён");
        expected[2][SubscriberRecord::Email] = QStringLiteral("new@kelvo.example.org");
        expected.removeAt(7);
        const QString why = FileCheck::problems(file, expected);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(Fixture::rows(file).size(), 30);
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
