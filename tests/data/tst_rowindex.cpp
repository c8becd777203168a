/*
 * Checks the row index, which maps positions to rowids and back, as a range is appended to,
 * trimmed from either end and broken by a rowid that does not follow. Fixed cases cover small
 * ranges and those touching the limits of a signed 64-bit integer. A seeded random run then
 * applies the same edits to the index and to a plain vector, comparing the two after each step.
 */
#include "storage/RowIndex.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>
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
        // Rowids 5, 6, 7 are followed by 8 at the end, so the range only grows; removing the front
        // one below leaves 6, 7, 8, with 8 at position 2.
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

    // Rowids may be any signed 64-bit value: a range that ends at the largest one (or starts
    // at the smallest) finds, grows and shrinks like any other.
    void rangeAtTheEndsOfTheRowids_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<int>("count");
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        QTest::newRow("ends at the largest") << max - 2 << 3;
        QTest::newRow("the largest alone") << max << 1;
        QTest::newRow("starts at the smallest") << min << 3;
        QTest::newRow("the smallest alone") << min << 1;
    }

    void rangeAtTheEndsOfTheRowids()
    {
        QFETCH(qint64, first);
        QFETCH(int, count);
        // The brackets matter: for the range starting at max - 2 with 3 rows, first + count would
        // overflow before the 1 was taken off.
        const qint64 last = first + (count - 1);
        RowIndex index;
        index.setRange(first, count);
        QVERIFY(index.isRange());
        QCOMPARE(index.indexOf(first), 0);
        QCOMPARE(index.indexOf(last), count - 1);
        // The neighbours outside the range are looked up only where they exist, as stepping past
        // either limit would overflow in the test itself.
        if (first > std::numeric_limits<qint64>::min())
            QCOMPARE(index.indexOf(first - 1), -1);
        if (last < std::numeric_limits<qint64>::max())
            QCOMPARE(index.indexOf(last + 1), -1);
        QCOMPARE(index.indexOf(0), -1);

        // A rowid after the last one that does not follow it (the smallest after the largest).
        index.insert(count, 7);
        QCOMPARE(index.count(), count + 1);
        QCOMPARE(index.at(count), qint64(7));
        QCOMPARE(index.indexOf(last), count - 1);
        QCOMPARE(index.indexOf(7), count);
        // Takes the 7 out again, so that index holds just the original rows for the loop from the
        // back below.
        index.remove(count);

        // Emptied from the front, then from the back.
        RowIndex front;
        front.setRange(first, count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(front.at(0), first + i);
            front.remove(0);
            QCOMPARE(front.count(), count - 1 - i);
            // After i + 1 removals the last rowid has moved to count - 2 - i: with 3 rows it is
            // found at 1, then 0, then not at all (-1).
            QCOMPARE(front.indexOf(last), i + 1 < count ? count - 2 - i : -1);
        }
        // An index emptied by removals must still take a rowid unrelated to its old range.
        front.insert(0, 3);
        QCOMPARE(front.count(), 1);
        QCOMPARE(front.at(0), qint64(3));
        QCOMPARE(front.indexOf(3), 0);
        for (int i = count - 1; i >= 0; --i) {
            QCOMPARE(index.at(i), first + i);
            QCOMPARE(index.indexOf(first + i), i);
            index.remove(i);
        }
        QCOMPARE(index.count(), 0);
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
        // Rowids never repeat in this run: new ones count up from 51, and the others are -step,
        // zero or below and different at each step. A rowid therefore has one position, which the
        // indexOf check relies on.
        qint64 nextRowid = 51;
        for (int step = 0; step < 400; ++step) {
            const bool add = model.empty() || random.bounded(3) != 0;
            if (add) {
                // The bound is exclusive, so size + 1 lets pos equal the size, which appends.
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
                // Checks a span of one to ten rows, cut at the last one: with 50 rows, a = 45 and
                // a draw of 8 give b = 49. A span of one row counts as ascending.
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
