/*
 * Checks what becomes of posted rows when two processes write one directory file. The first test
 * starts two driver processes, lets both open the file, releases them together and compares the
 * file with the rows both should have left. The second edits a row through a TableDataset in this
 * process while a driver changes or deletes the same row, then follows the refused post to either
 * a second post or a cancel. Expected contents are rebuilt here from staff() and driverRow(), so
 * driverRow() must stay in step with what the driver writes.
 */
#include "DriverProcess.h"
#include "ExpectFailure.h"
#include "FileCheck.h"
#include "Fixture.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"

#include <QTest>

using State = Dataset::State;

namespace {

// The number in the texts is the row's index, so staff(n)[i] can be built again later as the
// original of row i. Row 5, for example, has FIO "Сотрудник 5", SITYTEL "234105" and INTEL "15".
QList<FixtureRow> staff(int count)
{
    QList<FixtureRow> rows;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        rows << Fixture::row({"Киев", "Отдел " + n, "инженер", "Сотрудник " + n, "23410" + n,
                              "1" + n, "к. " + n, "s" + n + "@kelvo.example.org"});
    }
    return rows;
}

// The row the driver appends as its i-th one.
FixtureRow driverRow(const QString &prefix, int i)
{
    // Three columns are filled: for prefix "A" and i = 7, SITY is "A", FIO is "A-7" and INTEL is
    // "7". The prefix keeps the two drivers' rows apart, the number keeps one driver's rows apart.
    FixtureRow row = Fixture::row({});
    row[SubscriberRecord::Sity] = prefix;
    row[SubscriberRecord::Fio] = QStringLiteral("%1-%2").arg(prefix).arg(i);
    row[SubscriberRecord::Intel] = QString::number(i);
    return row;
}

// What the driver does to the row being edited here, whose KORKAB has been typed over: SameColumn
// writes KORKAB as well, OtherColumn writes FIO, Delete removes the row.
enum class Change
{
    SameColumn,
    OtherColumn,
    Delete
};

} // namespace

// Lets the enum travel through addColumn and QFETCH. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)

// Two instances of the program, each in its own process, on one file.
class TestTwoInstances final : public QObject
{
    Q_OBJECT

private slots:
    void bothInstancesKeepEveryPostedRow()
    {
        // Each appends rows and edits rows of its own, at the same time as the other.
        constexpr int Rows = 40;
        // A edits rows 0 to 9 and B rows 20 to 29, so Rows must be at least 30. If the two ranges
        // met, the final values would depend on which process came last.
        constexpr int Steps = 120;
        Fixture fx;
        const QString file = fx.create(staff(Rows));
        DriverProcess a;
        DriverProcess b;
        const auto steps = [](const char *prefix, int firstRow) {
            return QStringList{QStringLiteral("open"), QStringLiteral("wait"),
                               QStringLiteral("work"), QString::fromLatin1(prefix),
                               QString::number(Steps), QString::number(firstRow)};
        };
        QVERIFY(a.start(fx.dir(), steps("A", 0)));
        QVERIFY(b.start(fx.dir(), steps("B", 20)));
        // Both must report that they are waiting before either gets its "go". Otherwise the first
        // could be done before the second has started, and nothing would run at the same time.
        QVERIFY2(!a.waitForLine(QStringLiteral("waiting")).isNull(), qPrintable(a.transcript()));
        QVERIFY2(!b.waitForLine(QStringLiteral("waiting")).isNull(), qPrintable(b.transcript()));
        a.send("go");
        b.send("go");
        QVERIFY2(a.finish(), qPrintable(a.transcript()));
        QVERIFY2(b.finish(), qPrintable(b.transcript()));
        QCOMPARE(a.count(QStringLiteral("posted ")), Steps);
        QCOMPARE(b.count(QStringLiteral("posted ")), Steps);
        // A post that waited its time for the other and was refused is posted again, like a
        // user would; the refused one must have stored nothing, or a row would come twice.
        for (const DriverProcess *driver : {&a, &b}) {
            for (const QString &refusal : driver->lines(QStringLiteral("refused ")))
                qInfo("refused %s", qPrintable(refusal));
        }

        QList<FixtureRow> expected = staff(Rows);
        for (int i = 0; i < Steps; ++i) {
            // Later steps overwrite earlier ones: each of the ten rows is edited 12 times and
            // keeps the value of its last round, so row 3 ends as "A-113" and row 23 as "B-113".
            expected[0 + i % 10][SubscriberRecord::Korkab] = QStringLiteral("A-%1").arg(i);
            expected[20 + i % 10][SubscriberRecord::Korkab] = QStringLiteral("B-%1").arg(i);
        }
        // Strict alternation is just one way the appends can fall, as each process runs at its own
        // pace. The total is fixed: 40 + 2 * 120 = 280 rows.
        for (int i = 0; i < Steps; ++i)
            expected << driverRow(QStringLiteral("A"), i) << driverRow(QStringLiteral("B"), i);
        const QString why = FileCheck::problems(file, expected);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(Fixture::rows(file).size(), expected.size());
    }

    void changeByOtherInstanceIsReportedAndEitherKeptOrDropped_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<DataError::Kind>("expected");
        const DataError::Kind changed = DataError::Kind::ChangedByOther;
        const DataError::Kind deleted = DataError::Kind::DeletedByOther;
        QTest::newRow("same column, keep mine") << Change::SameColumn << true << changed;
        QTest::newRow("same column, drop mine") << Change::SameColumn << false << changed;
        QTest::newRow("other column, keep mine") << Change::OtherColumn << true << changed;
        QTest::newRow("other column, drop mine") << Change::OtherColumn << false << changed;
        QTest::newRow("deleted, keep mine") << Change::Delete << true << deleted;
        QTest::newRow("deleted, drop mine") << Change::Delete << false << deleted;
    }

    void changeByOtherInstanceIsReportedAndEitherKeptOrDropped()
    {
        QFETCH(Change, change);
        QFETCH(bool, keep);
        QFETCH(DataError::Kind, expected);
        Fixture fx;
        const QString file = fx.create(staff(10));
        // The edit starts before the driver touches the row, so the table still holds the old
        // values when it posts.
        TableDataset table;
        table.setFileName(file);
        table.open();
        table.moveTo(5);
        table.edit();
        const QString mine = QStringLiteral("мой кабинет");
        table.setFieldText(SubscriberRecord::Korkab, mine);

        // The other instance changes or deletes the same row meanwhile.
        const QString theirs = QStringLiteral("их значение");
        QStringList steps{QStringLiteral("open")};
        if (change == Change::Delete)
            steps << QStringLiteral("delete") << QStringLiteral("5");
        else
            steps << QStringLiteral("change") << QStringLiteral("5")
                  << (change == Change::SameColumn ? QStringLiteral("KORKAB")
                                                   : QStringLiteral("FIO"))
                  << theirs;
        DriverProcess other;
        QVERIFY(other.start(fx.dir(), steps));
        // The driver has to be finished before the post below, or the post could get in first and
        // meet no conflict.
        QVERIFY2(other.finish(), qPrintable(other.transcript()));
        QList<FixtureRow> afterOther = staff(10);
        if (change == Change::Delete)
            afterOther.removeAt(5);
        else
            afterOther[5][change == Change::SameColumn ? SubscriberRecord::Korkab
                                                       : SubscriberRecord::Fio] = theirs;

        // Neither overwritten unseen nor lost: the post says what happened and keeps the edit.
        QVERIFY_FAILS_WITH(expected, table.post());
        QCOMPARE(table.state(), State::Edit);
        QCOMPARE(table.recNo(), 5);
        QCOMPARE(table.fieldText(SubscriberRecord::Korkab), mine);
        // The refused post must have written nothing: the file is compared with what the driver
        // alone left.
        QString why = FileCheck::problems(file, afterOther);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(Fixture::rows(file).size(), afterOther.size());

        QList<FixtureRow> final = afterOther;
        if (keep) {
            // Posting again knowingly stores the typed values; a column only the other
            // instance changed keeps its change.
            table.post();
            if (change == Change::Delete) {
                // The row is gone from the file, so the second post puts it back whole, as a new
                // last row: the original values of row 5 with the typed KORKAB, ten rows again.
                FixtureRow mineRow = staff(10)[5];
                mineRow[SubscriberRecord::Korkab] = mine;
                final << mineRow;
            } else {
                // With SameColumn this replaces the driver's text; with OtherColumn the row ends
                // up with the driver's FIO and the KORKAB typed here.
                final[5][SubscriberRecord::Korkab] = mine;
            }
            QCOMPARE(table.fieldText(SubscriberRecord::Korkab), mine);
        } else {
            table.cancel();
            // The view shows what the file holds now.
            if (change == Change::Delete) {
                // Nine rows are left and the position stays at 5, where the former row 6 has moved
                // up.
                QCOMPARE(table.recordCount(), 9);
                QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Сотрудник 6"));
            } else {
                QCOMPARE(table.fieldText(SubscriberRecord::Fio), final[5][SubscriberRecord::Fio]);
                QCOMPARE(table.fieldText(SubscriberRecord::Korkab),
                         final[5][SubscriberRecord::Korkab]);
            }
        }
        QCOMPARE(table.state(), State::Browse);
        why = FileCheck::problems(file, final);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(Fixture::rows(file).size(), final.size());
    }
};

QTEST_GUILESS_MAIN(TestTwoInstances)
#include "tst_twoinstances.moc"
