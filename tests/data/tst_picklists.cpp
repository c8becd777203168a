#include "DataError.h"
#include "Fixture.h"
#include "PickLists.h"
#include "SubscriberRecord.h"
#include "TableDataset.h"

#include <QSignalSpy>
#include <QTest>

class TestPickLists final : public QObject
{
    Q_OBJECT

private slots:
    void distinctValuesInFirstOccurrenceOrder()
    {
        Fixture fx;
        // Columns: SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL
        const QString file = fx.create({
            Fixture::row({"Киев", "A", "инж", "Иванов", "1", "10", "Каб", "x@y"}),
            Fixture::row({"Киев", "B", nullptr, "Петров", "1", "11", "каб", nullptr}),
            Fixture::row({"Киев", "A", "инж", "Иванов", "2", "10", "Каб", "x@y"}),
            Fixture::row({"Киев", "b", "", " инж", "2", "12", "Каб ", "z@y"}),
        });
        TableDataset table;
        table.setFileName(file);
        table.open();
        QSignalSpy moves(&table, &Dataset::positionChanged);
        const PickLists pick = BuildPickLists(table);
        // Criterion order: VIDDIL, POSADA, FIO, EMAIL, SITYTEL, INTEL, KORKAB
        QCOMPARE(pick.lists[0].toStringList(), (QStringList{"A", "B", "b"}));
        QCOMPARE(pick.lists[1].toStringList(), (QStringList{"инж"})); // blank and empty left out
        QCOMPARE(pick.lists[2].toStringList(), (QStringList{"Иванов", "Петров", " инж"}));
        QCOMPARE(pick.lists[3].toStringList(), (QStringList{"x@y", "z@y"}));
        QCOMPARE(pick.lists[4].toStringList(), (QStringList{"1", "2"}));
        QCOMPARE(pick.lists[5].toStringList(), (QStringList{"10", "11", "12"}));
        QCOMPARE(pick.lists[6].toStringList(),
                 (QStringList{"Каб", "каб", "Каб "})); // case and spaces count
        QCOMPARE(table.recNo(), 3);
        QVERIFY(table.eof());
        // Bound controls hear of the move once, on the last row, not once per row.
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves[0][0].toInt(), 3);
    }

    void emptyTableGivesEmptyLists()
    {
        Fixture fx;
        TableDataset table;
        table.setFileName(fx.create({}));
        const PickLists pick = BuildPickLists(table); // opens the table itself
        QVERIFY(table.isActive());
        for (const PickList &list : pick.lists)
            QVERIFY(list.isEmpty());
    }

    void pendingEditIsPostedFirst()
    {
        Fixture fx;
        const QString file = fx.create({Fixture::row({"К", "A"}), Fixture::row({"К", "B"})});
        TableDataset table;
        table.setFileName(file);
        table.open();
        table.last();
        table.edit();
        table.setFieldText(SubscriberRecord::Viddil, QStringLiteral("C"));
        const PickLists pick = BuildPickLists(table);
        QCOMPARE(pick.lists[0].toStringList(), (QStringList{"A", "C"}));
        QCOMPARE(Fixture::rows(file)[1][SubscriberRecord::Viddil], QStringLiteral("C"));
    }

    void refusedPostStopsTheCall()
    {
        Fixture fx;
        const QString file = fx.create({Fixture::row({"К", "A"})});
        Fixture::exec(file, QStringLiteral("CREATE TRIGGER t BEFORE UPDATE ON RedEzo "
                                           "BEGIN SELECT RAISE(ABORT, 'locked'); END"));
        TableDataset table;
        table.setFileName(file);
        table.open();
        table.edit();
        table.setFieldText(SubscriberRecord::Viddil, QStringLiteral("C"));
        QVERIFY_THROWS_EXCEPTION(DataError, BuildPickLists(table));
        QCOMPARE(table.state(), Dataset::State::Edit);
        QVERIFY(!table.controlsDisabled());
    }

    void listKeepsOrderAcrossGrowthAndSqueeze()
    {
        PickList list;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 5000; ++i) {
                const QByteArray text = QByteArray::number(i * 7919 % 5000);
                QCOMPARE(list.insert(text), round == 0);
            }
            list.squeeze(); // the texts stay, and the next round finds them again
        }
        QCOMPARE(list.size(), 5000);
        QCOMPARE(list.text(0), QStringLiteral("0"));
        QCOMPARE(list.text(1), QString::number(7919 % 5000));
        // Several at once, repeats among them and against the list, keep first-occurrence order.
        const QByteArrayView batch[] = {"b", "0", "a", "b", "a", "c"};
        list.insert(batch, 6);
        QCOMPARE(list.size(), 5003);
        QCOMPARE(list.text(5000), QStringLiteral("b"));
        QCOMPARE(list.text(5001), QStringLiteral("a"));
        QCOMPARE(list.text(5002), QStringLiteral("c"));
        QVERIFY(list.insert("новое"));
        QCOMPARE(list.text(5003), QStringLiteral("новое"));
        QVERIFY(!list.insert("новое"));
        QVERIFY(list.insert(QByteArrayView("", 0))); // empty text is a text like any other here
        QVERIFY(!list.insert(QByteArrayView("", 0)));
    }

    void manyDistinctValues()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        for (int i = 0; i < 3000; ++i) {
            const QByteArray fio = "Абонент " + QByteArray::number(i);
            const QByteArray dept = "Отдел " + QByteArray::number(i % 37);
            rows << Fixture::row({"К", dept.constData(), "p", fio.constData()});
        }
        TableDataset table;
        table.setFileName(fx.create(rows));
        const PickLists pick = BuildPickLists(table);
        QCOMPARE(pick.lists[0].size(), 37);
        QCOMPARE(pick.lists[0].text(36), QStringLiteral("Отдел 36"));
        QCOMPARE(pick.lists[2].size(), 3000);
        QCOMPARE(pick.lists[2].text(2999), QStringLiteral("Абонент 2999"));
    }
};

QTEST_GUILESS_MAIN(TestPickLists)
#include "tst_picklists.moc"
