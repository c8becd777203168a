#include "storage/RowIndex.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

// The index must always agree with a plain list of rowids under any mix of inserts and removals,
// whichever form (range or list) it holds internally.
class TestRowIndex final : public QObject
{
    Q_OBJECT

private slots:
    void rangeStaysRangeWhenAppendingNextRowid()
    {
        RowIndex index;
        index.setRange(5, 3);
        index.insert(3, 8);
        QVERIFY(index.isRange());
        QCOMPARE(index.count(), 4);
        QCOMPARE(index.at(3), 8);
        index.remove(0);
        QVERIFY(index.isRange());
        QCOMPARE(index.at(0), 6);
        QCOMPARE(index.indexOf(8), 2);
        QCOMPARE(index.indexOf(5), -1);
    }

    void agreesWithPlainListUnderRandomEdits_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 42u, 1234u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void agreesWithPlainListUnderRandomEdits()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        RowIndex index;
        index.setRange(1, 50);
        std::vector<qint64> model;
        for (qint64 i = 1; i <= 50; ++i)
            model.push_back(i);
        qint64 nextRowid = 51;
        for (int step = 0; step < 400; ++step) {
            const bool add = model.empty() || random.bounded(3) != 0;
            if (add) {
                const int pos = int(random.bounded(quint32(model.size() + 1)));
                // Mostly new rowids at the end, sometimes a reused smaller one.
                const qint64 rowid = random.bounded(5) == 0 ? -qint64(step) : nextRowid++;
                index.insert(pos, rowid);
                model.insert(model.begin() + pos, rowid);
            } else {
                const int pos = int(random.bounded(quint32(model.size())));
                index.remove(pos);
                model.erase(model.begin() + pos);
            }
            QCOMPARE(index.count(), int(model.size()));
            for (int i = 0; i < int(model.size()); ++i)
                QCOMPARE(index.at(i), model[std::size_t(i)]);
            if (!model.empty()) {
                const int a = int(random.bounded(quint32(model.size())));
                const int b = std::min(int(model.size()) - 1, a + int(random.bounded(10u)));
                bool ascending = true;
                for (int i = a + 1; i <= b; ++i)
                    ascending = ascending && model[std::size_t(i - 1)] < model[std::size_t(i)];
                QCOMPARE(index.isAscending(a, b), ascending);
                const qint64 probe = model[std::size_t(a)];
                QCOMPARE(index.at(index.indexOf(probe)), probe);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestRowIndex)
#include "tst_rowindex.moc"
