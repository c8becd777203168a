#include "core/DataError.h"
#include "dataset/RowPages.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"
#include "storage/StorageReads.h"

#include <QTest>

#include <algorithm>
#include <random>
#include <set>

namespace {

// A storage whose row with identity id holds "id" in its first column, and which counts how
// many rows each read asked for (and fails each, when told to).
class CountingStorage final : public StorageReads
{
public:
    std::vector<int> reads;
    bool failing = false;  // every read fails
    std::set<qint64> gone; // rows deleted since they were found

    void loadIdentities(RowIndex &) override {}
    SearchPage searchStart(const std::vector<SearchCondition> &, int) override { return {}; }
    SearchPage searchAfter(const std::vector<SearchCondition> &, std::optional<qint64>,
                           int) override
    {
        return {};
    }
    int readRows(const qint64 *ids, int count, const std::vector<SearchCondition> &,
                 RowBlock &rows) override
    {
        reads.push_back(count);
        if (failing)
            throw DataError(QStringLiteral("файл занят другой программой"));
        int blanks = 0;
        for (int i = 0; i < count; ++i) {
            if (gone.count(ids[i])) {
                rows.appendBlankRow();
                ++blanks;
                continue;
            }
            const QByteArray text = QByteArray::number(ids[i]);
            QByteArrayView values[SubscriberRecord::ColumnCount];
            values[0] = text;
            rows.appendRow(values);
        }
        return blanks;
    }
    bool readRow(qint64, RowValues &, RowValues &) override { return false; }
    std::optional<qint64> firstRowHolding(int, QByteArrayView) override { return {}; }
    std::vector<int> indexedColumns() override { return {}; }
    void select(const QString &, const QStringList &, RowBlock &) override {}
};

// The row's first value; "none" where the pages give no page for it.
QByteArray valueAt(RowPages &pages, const RowIndex &index, int row)
{
    int inPage = -1;
    const RowBlock *rows = pages.rowsFor(index, row, &inPage);
    return rows ? rows->utf8(inPage, 0).toByteArray() : QByteArray("none");
}

} // namespace

// The pages a cursor reads its rows' texts by: every row read is the row asked for, whatever the
// order of reading, and a walk is read in few requests.
class TestRowPages final : public QObject
{
    Q_OBJECT

private slots:
    void everyRowIsTheOneAskedFor_data()
    {
        QTest::addColumn<QString>("order");
        QTest::newRow("forwards") << QStringLiteral("forwards");
        QTest::newRow("backwards") << QStringLiteral("backwards");
        QTest::newRow("jumps") << QStringLiteral("jumps");
        QTest::newRow("forwards, then back a little") << QStringLiteral("zigzag");
    }

    void everyRowIsTheOneAskedFor()
    {
        QFETCH(QString, order);
        constexpr int Rows = 10000;
        RowIndex index;
        std::vector<qint64> ids;
        for (int i = 0; i < Rows; ++i)
            ids.push_back(3 * qint64(i) + 7); // gaps, so that positions and identities differ
        index.setList(ids);
        CountingStorage storage;
        RowPages pages;
        pages.attach(&storage);
        std::vector<int> visits;
        if (order == QLatin1String("forwards") || order == QLatin1String("backwards")) {
            for (int i = 0; i < Rows; ++i)
                visits.push_back(i);
            if (order == QLatin1String("backwards"))
                std::reverse(visits.begin(), visits.end());
        } else if (order == QLatin1String("jumps")) {
            std::mt19937 random(5);
            for (int i = 0; i < 3000; ++i)
                visits.push_back(int(random() % Rows));
        } else {
            for (int i = 0; i < Rows; i += 50) {
                for (int k = 0; k < 100 && i + k < Rows; ++k)
                    visits.push_back(i + k);
                for (int k = 99; k >= 0; --k)
                    visits.push_back(std::min(i + k, Rows - 1));
            }
        }
        for (const int row : visits)
            QCOMPARE(valueAt(pages, index, row), QByteArray::number(ids[std::size_t(row)]));
        for (const int count : storage.reads)
            QVERIFY(count >= 1 && count <= RowPages::WalkRows);
    }

    void aWalkIsReadInFewRequestsAndAJumpInOne()
    {
        constexpr int Rows = 100000;
        RowIndex index;
        index.setRange(1, Rows);
        CountingStorage storage;
        RowPages pages;
        pages.attach(&storage);
        for (int i = 0; i < Rows; ++i)
            valueAt(pages, index, i);
        // Pages grow from PageRows to WalkRows: a few short ones, then the longest.
        QVERIFY2(int(storage.reads.size()) <= Rows / RowPages::WalkRows + 10,
                 qPrintable(QString::number(storage.reads.size())));
        // A screenful from a row read long ago is one request of one page, as a jump of the
        // scroll bar needs.
        storage.reads.clear();
        for (int r = 500; r < 540; ++r)
            QCOMPARE(valueAt(pages, index, r), QByteArray::number(r + 1));
        QCOMPARE(storage.reads, std::vector<int>{RowPages::PageRows});
        // A walk backwards reads one page at a time, each ending at the row asked for.
        storage.reads.clear();
        for (int r = 499; r >= 300; --r)
            QCOMPARE(valueAt(pages, index, r), QByteArray::number(r + 1));
        QCOMPARE(int(storage.reads.size()), (200 + RowPages::PageRows - 1) / RowPages::PageRows);
    }

    // A grid about to paint a screenful has just its rows read, in one request; the rows it then
    // asks for are read already, and a screenful read before is not read again.
    void aScreenfulAboutToBeShownIsReadAsItStands_data()
    {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("read"); // rows the one request reads
        QTest::newRow("40 rows in the middle") << 500 << 40 << 40;
        QTest::newRow("a short grid") << 500 << 7 << 7;
        QTest::newRow("at the end") << 4980 << 40 << 20;
        QTest::newRow("taller than a walk's page")
            << 0 << RowPages::WalkRows + 5 << RowPages::WalkRows;
    }

    void aScreenfulAboutToBeShownIsReadAsItStands()
    {
        QFETCH(int, top);
        QFETCH(int, shown);
        QFETCH(int, read);
        constexpr int Rows = 5000;
        RowIndex index;
        index.setRange(1, Rows);
        CountingStorage storage;
        RowPages pages;
        pages.attach(&storage);
        pages.prefetch(index, top, shown);
        QCOMPARE(storage.reads, std::vector<int>{read});
        for (int r = top; r < top + read; ++r)
            QCOMPARE(valueAt(pages, index, r), QByteArray::number(r + 1));
        pages.prefetch(index, top, shown);
        QCOMPARE(storage.reads, std::vector<int>{read});
    }

    // A row deleted since it was found: the whole table's page shows it blank in its place; a
    // search's page (read with its conditions) is not kept nor given, whether read for a row
    // or ahead of a painting, so that the caller searches again. Pages without it are kept.
    void aSearchsPageWithARowGoneIsNeverGiven()
    {
        RowIndex index;
        index.setRange(1, 300);
        CountingStorage storage;
        storage.gone = {71};
        RowPages table;
        table.attach(&storage);
        QCOMPARE(valueAt(table, index, 70), QByteArray());
        QCOMPARE(valueAt(table, index, 69), QByteArray("70"));

        RowPages search;
        search.attach(&storage, {{SubscriberRecord::Viddil, QStringLiteral("Кадры")}});
        storage.reads.clear();
        QCOMPARE(valueAt(search, index, 40), QByteArray("none")); // rows 40 … 103
        QCOMPARE(valueAt(search, index, 40), QByteArray("none"));
        QCOMPARE(int(storage.reads.size()), 2);
        QVERIFY(!search.prefetch(index, 60, 20));
        QCOMPARE(int(storage.reads.size()), 3);
        QVERIFY(search.prefetch(index, 100, 20));
        QCOMPARE(valueAt(search, index, 119), QByteArray("120"));
        QCOMPARE(int(storage.reads.size()), 4);
        storage.gone.clear();
        QCOMPARE(valueAt(search, index, 70), QByteArray("71"));
    }

    // A screenful whose read fails is told by the reads of its rows that follow, once each,
    // without asking the storage again until the failure is forgotten.
    void aFailedScreenfulIsToldByTheRowsRead()
    {
        RowIndex index;
        index.setRange(1, 100);
        CountingStorage storage;
        storage.failing = true;
        RowPages pages;
        pages.attach(&storage);
        pages.prefetch(index, 10, 20);
        QCOMPARE(int(storage.reads.size()), 1);
        QVERIFY_THROWS_EXCEPTION(DataError, valueAt(pages, index, 10));
        QCOMPARE(int(storage.reads.size()), 1);
        storage.failing = false;
        pages.forgetFailure();
        QCOMPARE(valueAt(pages, index, 10), QByteArray("11"));
    }
};

QTEST_GUILESS_MAIN(TestRowPages)
#include "tst_rowpages.moc"
