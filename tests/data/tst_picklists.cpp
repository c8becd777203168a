#include "Fixture.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/PickListCache.h"
#include "dataset/PickLists.h"
#include "dataset/TableDataset.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageSchema.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sqlite3.h>

using R = SubscriberRecord;

namespace {

// Columns: SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL
QList<FixtureRow> changeRows()
{
    return {
        Fixture::row({"К", "A", "инж", "Иванов", "1", "10", "k1", "a@x"}),
        Fixture::row({"К", "B", "бух", "Петров", "2", "11", "k2", "b@x"}),
        Fixture::row({"К", "A", "инж", "Сидоров", "3", "12", "k3", "c@x"}),
        Fixture::row({"К", "C", "нач", "Коваль", "4", "13", "k4"}),
    };
}

QList<QStringList> texts(const PickLists &pick)
{
    QList<QStringList> lists;
    for (const PickList &list : pick.lists)
        lists << list.toStringList();
    return lists;
}

void postValue(TableDataset &table, int row, int column, const QString &text)
{
    table.moveTo(row);
    table.edit();
    table.setFieldText(column, text);
    table.post();
}

// Every notification a dataset sends, in order, with its argument.
class Notifications final
{
public:
    explicit Notifications(Dataset &data)
    {
        auto record = [this](const char *name) {
            return [this, name](auto... value) {
                const QStringList args{QVariant::fromValue(value).toString()...};
                m_heard << QString::fromLatin1(name) + QLatin1Char(' ') +
                               args.join(QLatin1Char(','));
            };
        };
        QObject::connect(&data, &Dataset::activeChanged, &m_context, record("active"));
        QObject::connect(&data, &Dataset::stateChanged, &m_context, record("state"));
        QObject::connect(&data, &Dataset::positionChanged, &m_context, record("position"));
        QObject::connect(&data, &Dataset::rowChanged, &m_context, record("row"));
        QObject::connect(&data, &Dataset::rowInserted, &m_context, record("inserted"));
        QObject::connect(&data, &Dataset::rowRemoved, &m_context, record("removed"));
        QObject::connect(&data, &Dataset::reset, &m_context, record("reset"));
    }

    QStringList take() { return std::exchange(m_heard, {}); }

private:
    QObject m_context;
    QStringList m_heard;
};

// The lists as the plain definition gives them: for each criterion column in row order, each
// non-blank value the first time it occurs, compared exactly.
QList<QStringList> expectedLists(const QList<FixtureRow> &rows)
{
    QList<QStringList> lists;
    for (const R::Column column : SearchCriteria::columns()) {
        QStringList list;
        for (const FixtureRow &row : rows) {
            const QString value = row.value(column);
            if (!value.isEmpty() && !list.contains(value))
                list << value;
        }
        lists << list;
    }
    return lists;
}

// The lists as a walk of the view finds them, row by row through the dataset's cursor, the
// bytes compared exactly.
QList<QList<QByteArray>> walkedLists(Dataset &table)
{
    QList<QList<QByteArray>> lists(SearchCriteria::Count);
    for (table.first(); !table.eof(); table.next()) {
        for (int i = 0; i < SearchCriteria::Count; ++i) {
            const QByteArray value = table.fieldUtf8(SearchCriteria::columns()[i]).toByteArray();
            if (!value.isEmpty() && !lists[i].contains(value))
                lists[i] << value;
        }
    }
    return lists;
}

QList<QList<QByteArray>> bytes(const PickLists &pick)
{
    QList<QList<QByteArray>> lists;
    for (const PickList &list : pick.lists) {
        QList<QByteArray> texts;
        for (int i = 0; i < list.size(); ++i)
            texts << list.utf8(i).toByteArray();
        lists << texts;
    }
    return lists;
}

// Rows whose department (and name) are the given values, in order.
QList<FixtureRow> departmentRows(const QStringList &values)
{
    QList<FixtureRow> rows;
    for (const QString &value : values) {
        FixtureRow row = Fixture::row({"К"});
        row[R::Viddil] = value;
        row[R::Fio] = value.isNull() ? QString() : value + QStringLiteral(" Ф.");
        rows << row;
    }
    return rows;
}

// Another program writing to the file over and over, on a thread of its own, until finished:
// each transaction puts one new value into the first row and into row 4000.
class OtherWriter final
{
public:
    explicit OtherWriter(const QString &file) : m_file(QFile::encodeName(file))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~OtherWriter() { finish(); }
    OtherWriter(const OtherWriter &) = delete;
    OtherWriter &operator=(const OtherWriter &) = delete;

    // Stops the writing; the engine's text of a failed write, or empty.
    QString finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_failure;
    }
    int commits() const { return m_commits; }

private:
    void run()
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(m_file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 10000);
            sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
            for (int k = 1; !m_stop && m_failure.isEmpty(); ++k) {
                const QByteArray sql = "UPDATE RedEzo SET VIDDIL = 'P" + QByteArray::number(k) +
                                       "' WHERE rowid IN (1, 4000)";
                if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK)
                    ++m_commits;
                else
                    m_failure = QString::fromUtf8(sqlite3_errmsg(db));
            }
        } else {
            m_failure = QString::fromUtf8(sqlite3_errmsg(db));
        }
        sqlite3_close(db);
    }

    QByteArray m_file;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_commits{0};
    QString m_failure;
    std::thread m_thread;
};

// A directory made as the data tool makes one: through the storage's create and append.
// Rows in memory; reading the row at failAt fails, as a page the file refuses does.
class FailingDataset final : public Dataset
{
public:
    FailingDataset(int rows, int failAt) : m_rows(rows), m_failAt(failAt) {}

    bool canModify() const override { return false; }
    int rowCount() const override { return isActive() ? m_rows : 0; }
    int recordCount() const override { return rowCount(); }

protected:
    void doOpen() override {}
    void doClose() override {}
    bool isNullAt(int, int) const override { return false; }
    QByteArrayView utf8At(int row, int) const override
    {
        if (row == m_failAt)
            throw DataError(QStringLiteral("disk I/O error"));
        m_text = QByteArray::number(row % 100);
        return m_text;
    }
    QString textAt(int row, int column) const override
    {
        return QString::fromUtf8(utf8At(row, column));
    }

private:
    int m_rows = 0;
    int m_failAt = 0;
    mutable QByteArray m_text;
};

// Counts the events it is sent.
class EventCounter final : public QObject
{
public:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++count;
        return true;
    }

    int count = 0;
};

} // namespace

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
        table.setDirectory(file);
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
        table.setDirectory(fx.create({}));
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
        table.setDirectory(file);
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
        QString file;
        if (Fixture::onServer()) {
            file = fx.create({Fixture::row({"К", "A"})});
            Fixture::exec(file, QStringLiteral("ALTER TABLE RedEzo ADD CHECK (VIDDIL <> 'C')"));
        } else {
            file = fx.path();
            Fixture::exec(file,
                          QStringLiteral("CREATE TABLE RedEzo (SITY, VIDDIL, POSADA, FIO, SITYTEL, "
                                         "INTEL, KORKAB, EMAIL, CHECK (VIDDIL <> 'C'));"
                                         "INSERT INTO RedEzo (SITY, VIDDIL) VALUES ('К', 'A')"));
        }
        TableDataset table;
        table.setDirectory(file);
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
        table.setDirectory(fx.create(rows));
        const PickLists pick = BuildPickLists(table);
        QCOMPARE(pick.lists[0].size(), 37);
        QCOMPARE(pick.lists[0].text(36), QStringLiteral("Отдел 36"));
        QCOMPARE(pick.lists[2].size(), 3000);
        QCOMPARE(pick.lists[2].text(2999), QStringLiteral("Абонент 2999"));
    }

    // Large enough that the walk fills the ring of batches many times over and waits for the
    // thread that removes repeats; the lists are exactly the plain definition's, and no event
    // is handled while the walk waits.
    void largeTableGivesTheSameListsAsThePlainDefinition()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        const char *departments[] = {"Кадры", "кадры", "Кадры ", " Кадры", "Сбыт", nullptr, ""};
        for (int i = 0; i < 12000; ++i) {
            const QByteArray fio = "Абонент " + QByteArray::number(i * 7 % 9000);
            const QByteArray phone = QByteArray::number(i % 1500);
            const QByteArray room = i % 11 ? QByteArray::number(i % 97) : QByteArray();
            const QByteArray mail = QByteArray::number(i) + "@x";
            rows << Fixture::row({"К", departments[i % 7], i % 3 ? "инж" : "Инж", fio.constData(),
                                  phone.constData(), i % 5 ? phone.constData() : nullptr,
                                  room.constData(), i % 2 ? mail.constData() : nullptr});
        }
        TableDataset table;
        table.setDirectory(fx.create(rows));
        table.open();
        EventCounter receiver;
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        const PickLists pick = BuildPickLists(table);
        QCOMPARE(receiver.count, 0);
        QCOMPARE(texts(pick), expectedLists(rows));
        QCOMPARE(pick.lists[0].toStringList(),
                 (QStringList{"Кадры", "кадры", "Кадры ", " Кадры", "Сбыт"}));
        QCOMPARE(table.recNo(), 11999);
        QCoreApplication::sendPostedEvents(&receiver);
        QCOMPARE(receiver.count, 1);
    }

    // The rows are read in two halves at once and the halves' lists joined; whatever the view
    // holds, the lists are the walk's: each value where the view first shows it.
    void listsFollowTheView_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("content");
        QTest::addColumn<QStringList>("departments"); // the first list, as the walk finds it
        QTest::addColumn<bool>("fileOnly"); // the server reads the table as it is, not the view
        const QStringList eight{"A", "B", "C", "D", "D", "E", "B", "F"};
        QTest::newRow("no row") << "" << QStringList{} << QStringList{} << false;
        QTest::newRow("one row") << "" << QStringList{"A"} << QStringList{"A"} << false;
        QTest::newRow("two rows") << "" << QStringList{"A", "B"} << QStringList{"A", "B"} << false;
        QTest::newRow("two rows, one value")
            << "" << QStringList{"B", "B"} << QStringList{"B"} << false;
        QTest::newRow("three rows, blank between")
            << "" << QStringList{"B", QString(), "A"} << QStringList{"B", "A"} << false;
        // The second half's own list is D, E, B, F: D and B are the first half's already.
        QTest::newRow("second half repeats the first")
            << "" << eight << QStringList{"A", "B", "C", "D", "E", "F"} << false;
        QTest::newRow("second half only repeats")
            << "" << QStringList{"A", "B", "B", "A"} << QStringList{"A", "B"} << false;
        QTest::newRow("gaps in the identities")
            << "gaps" << eight << QStringList{"A", "D", "E", "B", "F"} << false;
        QTest::newRow("rows deleted by another program in both halves")
            << "other deletes" << eight << QStringList{"A", "C", "D", "E", "F"} << false;
        QTest::newRow("row another program put into a gap")
            << "other fills a gap" << eight << QStringList{"A", "D", "E", "B", "F"} << true;
        QTest::newRow("own rows inserted in both halves")
            << "own inserts" << eight << QStringList{"A", "N", "B", "C", "D", "M", "E", "F"}
            << true;
        QTest::newRow("values that are no texts")
            << "not texts" << QStringList{"A", "B"} << QStringList{"A", "B", "42", "1.5", "xy"}
            << true;
    }

    void listsFollowTheView()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, content);
        QFETCH(QStringList, departments);
        QFETCH(bool, fileOnly);
        if (fileOnly && Fixture::onServer())
            QSKIP("the server's lists are of the table as it is, not of the view");
        Fixture fx;
        const QString file = fx.create(departmentRows(content));
        if (change == "gaps")
            Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE rowid IN (2, 3, 5)"));
        if (change == "other fills a gap")
            Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE rowid IN (2, 3, 5)"));
        if (change == "not texts")
            Fixture::exec(file, QStringLiteral("INSERT INTO RedEzo (VIDDIL) VALUES (42), (1.5), "
                                               "(X'7879'), (42)"));
        TableDataset table;
        table.setDirectory(file);
        table.open();
        if (change == "other deletes") {
            Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE rowid IN (2, 7)"));
        } else if (change == "other fills a gap") {
            Fixture::exec(file,
                          QStringLiteral("INSERT INTO RedEzo (rowid, VIDDIL) VALUES (3, 'X')"));
        } else if (change == "own inserts") {
            table.moveTo(5);
            table.insert();
            table.setFieldText(R::Viddil, QStringLiteral("M"));
            table.moveTo(1); // posts
            table.insert();
            table.setFieldText(R::Viddil, QStringLiteral("N"));
            table.post();
        }
        const PickLists pick = BuildPickLists(table);
        QCOMPARE(pick.lists[0].toStringList(), departments);
        QCOMPARE(table.recNo(), table.rowCount() - 1);
        QVERIFY(table.eof());
        QCOMPARE(bytes(pick), walkedLists(table));
    }

    // Another program writes while the lists are built, over and over: the two halves read one
    // state of the file, never the first half of one and the second half of the next.
    void writesDuringTheBuildAreSeenWholeOrNotAtAll_data()
    {
        QTest::addColumn<QString>("journal");
        // Readers keep a writer out of a file with a rollback journal; with a write-ahead log the
        // writer commits while they read.
        QTest::newRow("rollback journal") << "DELETE";
        QTest::newRow("write-ahead log") << "WAL";
    }

    void writesDuringTheBuildAreSeenWholeOrNotAtAll()
    {
        QFETCH(QString, journal);
        if (Fixture::onServer())
            QSKIP("the server reads the lists in one statement per column");
        Fixture fx;
        QStringList content;
        for (int i = 0; i < 4000; ++i)
            content << QStringLiteral("Отдел %1").arg(i % 50);
        content.first() = content.last() = QStringLiteral("P0");
        const QString file = fx.create(departmentRows(content));
        Fixture::exec(file, QStringLiteral("PRAGMA journal_mode = %1").arg(journal));
        TableDataset table;
        table.setDirectory(file);
        table.open();
        OtherWriter writer(file);
        int mixed = 0;
        for (int build = 0; build < 150; ++build) {
            const QStringList departments = BuildPickLists(table).lists[0].toStringList();
            if (departments.filter(QRegularExpression(QStringLiteral("^P\\d+$"))).size() != 1)
                ++mixed;
        }
        const QString failure = writer.finish();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(writer.commits() > 0);
        QCOMPARE(mixed, 0);
    }

    // A page of the second half that cannot be read stops the build with the engine's text; the
    // table stays usable and its controls hear again.
    void damagedSecondHalfStopsTheBuild()
    {
        if (Fixture::onServer())
            QSKIP("a damaged file: the server has no such thing");
        Fixture fx;
        QStringList content;
        for (int i = 0; i < 3000; ++i)
            content << QStringLiteral("Отдел номер %1 с длинным названием").arg(i);
        const QString file = fx.create(departmentRows(content));
        TableDataset table;
        table.setDirectory(file);
        table.open();
        {
            // The last page holds the last rows.
            QFile bytes(file);
            QVERIFY(bytes.open(QIODevice::ReadWrite));
            QVERIFY(bytes.seek(bytes.size() - 4096));
            QVERIFY(bytes.write(QByteArray(4096, '\xff')) == 4096);
        }
        try {
            BuildPickLists(table);
            QFAIL("the damaged page was read");
        } catch (const DataError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("Не удалось прочитать записи")),
                     qPrintable(error.message()));
            QVERIFY(!error.engineText().isEmpty());
        }
        QVERIFY(!table.controlsDisabled());
        QVERIFY(table.isActive());
    }

    void failedReadStopsTheWalk_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::newRow("first row") << 0;
        QTest::newRow("inside the first batch") << 100;
        QTest::newRow("with the ring full") << 9000;
        QTest::newRow("last row") << 19999;
    }

    void failedReadStopsTheWalk()
    {
        QFETCH(int, failAt);
        FailingDataset data(20000, failAt);
        data.open();
        QVERIFY_THROWS_EXCEPTION(DataError, BuildPickLists(data));
        QCOMPARE(data.recNo(), failAt);
        QVERIFY(!data.controlsDisabled());
    }

    // Whatever changed, the lists an activation gets equal a walk over the table made then;
    // when nothing did, they are the kept ones and no row is walked.
    void keptListsEqualAFreshBuild_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("listsChange"); // the lists before and after differ
        QTest::addColumn<bool>("kept");        // no walk is needed
        QTest::newRow("nothing") << "nothing" << false << true;
        QTest::newRow("view read again, nothing changed") << "reopen" << false << true;
        QTest::newRow("insertion cancelled") << "cancelled insert" << false << true;
        QTest::newRow("unchanged edit cancelled by the move") << "cancelled edit" << false << true;
        QTest::newRow("own post adds a value") << "post adds" << true << false;
        QTest::newRow("own post changes the only occurrence") << "post only" << true << false;
        QTest::newRow("own post moves a first occurrence") << "post moves" << true << false;
        // Nothing of the lists written: they stand as they are, with or without indexes.
        QTest::newRow("own post outside the lists") << "post city" << false << true;
        QTest::newRow("pending edit posted by the move") << "pending edit" << true << false;
        QTest::newRow("own delete") << "delete" << true << false;
        QTest::newRow("own insert") << "insert" << true << false;
        QTest::newRow("other program updates") << "other update" << true << false;
        QTest::newRow("other program deletes") << "other delete" << true << false;
        QTest::newRow("other program inserts, view not read again")
            << "other insert" << false << false;
        QTest::newRow("other program inserts, view read again")
            << "other insert, reopen" << true << false;
        QTest::newRow("other program inserts, lists built, view read again")
            << "other insert, build, reopen" << true << false;
        QTest::newRow("other program updates while the view is closed")
            << "closed, other update" << true << false;
        QTest::newRow("file replaced, view read again") << "replaced, reopen" << true << false;
        QTest::newRow("file replaced under the open view") << "replaced" << false << false;
    }

    void keptListsEqualAFreshBuild()
    {
        QFETCH(QString, change);
        QFETCH(bool, listsChange);
        QFETCH(bool, kept);
        if (Fixture::onServer() && change.startsWith("replaced"))
            QSKIP("a file put in place of another: the server has no such thing");
        Fixture fx;
        // Rows of blanks behind, enough that the walk's last pages push the first ones out of
        // the view's cache, so that another program's change to them is read afresh.
        QList<FixtureRow> content = changeRows();
        for (int i = 0; i < 2500; ++i)
            content << Fixture::row({"К"});
        const QString file = fx.create(content);
        TableDataset table;
        table.setDirectory(file);
        table.open();
        PickListCache cache;
        const QList<QStringList> before = texts(cache.lists(table));
        QCOMPARE(before[0], (QStringList{"A", "B", "C"}));
        QCOMPARE(cache.builds(), 1);

        if (change == "reopen") {
            table.close();
        } else if (change == "cancelled insert") {
            table.moveTo(1);
            table.insert();
        } else if (change == "cancelled edit") {
            table.moveTo(1);
            table.edit();
        } else if (change == "post adds") {
            postValue(table, 3, R::Email, QStringLiteral("d@x"));
        } else if (change == "post only") {
            postValue(table, 1, R::Viddil, QStringLiteral("Б"));
        } else if (change == "post moves") {
            postValue(table, 0, R::Viddil, QStringLiteral("C")); // A now first on row 2
        } else if (change == "post city") {
            postValue(table, 0, R::Sity, QStringLiteral("Львов"));
        } else if (change == "pending edit") {
            table.moveTo(2);
            table.edit();
            table.setFieldText(R::Viddil, QStringLiteral("D"));
        } else if (change == "delete") {
            table.moveTo(1);
            table.remove();
        } else if (change == "insert") {
            table.append();
            table.setFieldText(R::Viddil, QStringLiteral("E"));
            table.post();
        } else if (change == "other update") {
            Fixture::exec(file, QStringLiteral("UPDATE RedEzo SET KORKAB = 'k9' WHERE rowid = 4"));
        } else if (change == "other delete") {
            Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE rowid = 2"));
        } else if (change.startsWith("other insert")) {
            Fixture::exec(file, QStringLiteral("INSERT INTO RedEzo (VIDDIL) VALUES ('F')"));
            // The row is not in the view yet, nor in the lists the walk of the view makes; the
            // server makes them from the table as it is.
            if (change.contains("build") && !Fixture::onServer())
                QCOMPARE(texts(cache.lists(table)), before);
            if (change.endsWith("reopen"))
                table.close();
        } else if (change == "closed, other update") {
            table.close();
            Fixture::exec(file, QStringLiteral("UPDATE RedEzo SET FIO = 'Ким' WHERE rowid = 1"));
        } else if (change.startsWith("replaced")) {
            // Another file of the same shape put in place of the first, as a copy tool does.
            QList<FixtureRow> other = content;
            other[0][R::Viddil] = QStringLiteral("Z");
            const QString fresh = fx.create(other, QStringLiteral("fresh.db"));
            QVERIFY(::rename(QFile::encodeName(fresh).constData(),
                             QFile::encodeName(file).constData()) == 0);
            if (change.endsWith("reopen"))
                table.close();
        } else {
            QVERIFY(change == "nothing");
        }

        const int walks = cache.builds();
        const QList<QStringList> after = texts(cache.lists(table));
        // The server gives no change token, so its lists are never kept, only built afresh.
        QCOMPARE(cache.builds() - walks, kept && !Fixture::onServer() ? 0 : 1);
        QCOMPARE(table.recNo(), table.rowCount() - 1);
        QVERIFY(table.eof());
        const QList<QStringList> fresh = texts(BuildPickLists(table));
        QCOMPARE(after, fresh);
        // The server's lists are of the table as it is, another program's new row included.
        QCOMPARE(after != before,
                 listsChange || (Fixture::onServer() && change.startsWith("other insert")));
    }

    // On the server the lists are kept while a counter that every client's write moves stands
    // still; a table made by hand, without the counter, has its lists built every time.
    void serverListsKeptUntilAnyClientWrites_data()
    {
        QTest::addColumn<bool>("byTool"); // made by the data tool, with the counter
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("built");       // the lists are built again
        QTest::addColumn<bool>("listsChange"); // and come out different
        QTest::newRow("nothing") << true << "nothing" << false << false;
        QTest::newRow("view read again") << true << "reopen" << false << false;
        QTest::newRow("other client inserts") << true << "other insert" << true << true;
        QTest::newRow("other client updates") << true << "other update" << true << true;
        QTest::newRow("other client deletes") << true << "other delete" << true << true;
        QTest::newRow("other client empties the table") << true << "other truncate" << true << true;
        QTest::newRow("other client writes nothing new")
            << true << "other update, same value" << true << false;
        // The table made by the tool has its indexes: an own post is brought into the lists.
        QTest::newRow("own post") << true << "own post" << false << true;
        QTest::newRow("editor without rights on the counter posts")
            << true << "editor posts" << false << true;
        QTest::newRow("reader may not read the counter") << true << "reader" << true << false;
        QTest::newRow("counting trigger disabled") << true << "trigger off" << true << false;
        QTest::newRow("made by hand, nothing changed") << false << "nothing" << true << false;
        QTest::newRow("made by hand, other client inserts")
            << false << "other insert" << true << true;
    }

    void serverListsKeptUntilAnyClientWrites()
    {
        QFETCH(bool, byTool);
        QFETCH(QString, change);
        QFETCH(bool, built);
        QFETCH(bool, listsChange);
        if (!Fixture::onServer())
            QSKIP("the server's change counter");
        Fixture fx;
        const QString dir = byTool ? fx.createAsTool(changeRows(), QStringLiteral("tool"))
                                   : fx.create(changeRows());
        // Roles are the server's, not the database's: a name of this run's own.
        const QString role = QStringLiteral("kelvo_picklists_%1").arg(getpid());
        QString directory = dir;
        if (change == "editor posts" || change == "reader") {
            const QString rights =
                change == "reader" ? QStringLiteral("SELECT") : QStringLiteral("SELECT, UPDATE");
            Fixture::exec(dir, QStringLiteral("DROP ROLE IF EXISTS %1; CREATE ROLE %1 LOGIN "
                                              "PASSWORD 'p'; GRANT %2 ON RedEzo TO %1")
                                   .arg(role, rights));
            if (change == "editor posts")
                Fixture::exec(dir,
                              QStringLiteral("GRANT SELECT ON \"RedEzo_version\" TO %1").arg(role));
            directory = Fixture::withSettings(dir, QStringLiteral("user=%1 password=p").arg(role));
        }
        {
            TableDataset table;
            table.setDirectory(directory);
            table.open();
            PickListCache cache;
            const QList<QStringList> before = texts(cache.lists(table));
            if (change == "reopen") {
                table.close();
            } else if (change == "other insert") {
                Fixture::exec(dir, QStringLiteral("INSERT INTO RedEzo (VIDDIL) VALUES ('F')"));
            } else if (change == "other update") {
                Fixture::exec(dir,
                              QStringLiteral("UPDATE RedEzo SET KORKAB = 'k9' WHERE rowid = 4"));
            } else if (change == "other update, same value") {
                Fixture::exec(dir,
                              QStringLiteral("UPDATE RedEzo SET KORKAB = 'k4' WHERE rowid = 4"));
            } else if (change == "other delete") {
                Fixture::exec(dir, QStringLiteral("DELETE FROM RedEzo WHERE rowid = 2"));
            } else if (change == "other truncate") {
                Fixture::exec(dir, QStringLiteral("TRUNCATE RedEzo"));
            } else if (change == "own post" || change == "editor posts") {
                postValue(table, 1, R::Viddil, QStringLiteral("Б"));
            } else if (change == "trigger off") {
                Fixture::exec(dir, QStringLiteral("ALTER TABLE RedEzo DISABLE TRIGGER "
                                                  "\"RedEzo_changed\""));
            } else {
                QVERIFY(change == "nothing" || change == "reader");
            }
            const int builds = cache.builds();
            const QList<QStringList> after = texts(cache.lists(table));
            QCOMPARE(cache.builds() - builds, built ? 1 : 0);
            QCOMPARE(after, texts(BuildPickLists(table)));
            QCOMPARE(after != before, listsChange);
            // Still unchanged: kept now, where there is a counter to tell.
            const int rebuilt = cache.builds();
            cache.lists(table);
            QCOMPARE(cache.builds() - rebuilt,
                     byTool && change != "reader" && change != "trigger off" ? 0 : 1);
        }
        if (directory != dir)
            Fixture::exec(dir, QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role));
    }

    void keptListsMoveTheTableAsTheWalkDoes_data()
    {
        QTest::addColumn<QList<FixtureRow>>("content");
        QTest::newRow("four rows") << changeRows();
        QTest::newRow("one row") << QList<FixtureRow>{changeRows().first()};
        QTest::newRow("no row") << QList<FixtureRow>{};
    }

    void keptListsMoveTheTableAsTheWalkDoes()
    {
        QFETCH(QList<FixtureRow>, content);
        Fixture fx;
        TableDataset table;
        table.setDirectory(fx.create(content));
        table.open();
        PickListCache cache;
        Notifications heard(table);
        QStringList walked;
        for (int round = 0; round < 2; ++round) {
            // Each round from the same place.
            if (table.rowCount() > 1)
                table.moveTo(1);
            else
                table.first();
            heard.take();
            const PickList departments = cache.lists(table).lists[0];
            // On the server the lists are built each time (it gives no change token).
            QCOMPARE(cache.builds(), Fixture::onServer() ? round + 1 : 1);
            QCOMPARE(table.recNo(), content.isEmpty() ? -1 : int(content.size()) - 1);
            QCOMPARE(table.bof(), content.size() <= 1 ? content.isEmpty() : false);
            QVERIFY(table.eof());
            QVERIFY(!table.controlsDisabled());
            if (round == 0)
                walked = heard.take();
            else
                QCOMPARE(heard.take(), walked); // the controls hear the same as after the walk
            QCOMPARE(departments.size(), std::min<int>(int(content.size()), 3));
        }
    }

    // After the view's own writes, and nobody else's, the lists of indexed columns are brought
    // up to date with a few seeks and no walk, and come out as a fresh view's walk finds them.
    void ownWritesUpdateTheKeptLists_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("indexed");
        QTest::addColumn<bool>("walked"); // the rows are walked again
        for (const bool indexed : {true, false}) {
            const char *how = indexed ? "indexed" : "no indexes";
            auto add = [&](const char *change, bool walkedWithIndexes) {
                QTest::addRow("%s, %s", change, how)
                    << QString::fromLatin1(change) << indexed << (walkedWithIndexes || !indexed);
            };
            add("post adds", false);
            add("post only", false);
            add("post moves", false);
            add("post moves to a later row", false);
            add("pending edit", false);
            add("delete", false);
            add("insert at the end", false);
            add("posts and a delete", false);
            add("value back to where it was", false);
            add("insert in the middle", true);
            add("own post, then another program's", true);
            add("another program's, then own post", true);
            add("view read again between", false);
        }
        // A column outside the lists: nothing to bring, with or without indexes.
        QTest::newRow("post city, no indexes") << "post city" << false << false;
    }

    void ownWritesUpdateTheKeptLists()
    {
        QFETCH(QString, change);
        QFETCH(bool, indexed);
        QFETCH(bool, walked);
        Fixture fx;
        QList<FixtureRow> content = changeRows();
        content << Fixture::row({"К", "B", "бух", "Гринь", "5", "14", "k5", "e@x"});
        const QString dir = fx.createAsTool(content, QStringLiteral("tool"));
        if (!indexed) {
            for (const SubscriberRecord::Column column : SearchCriteria::columns())
                Fixture::exec(
                    dir, QStringLiteral("DROP INDEX \"%1\"").arg(StorageSchema::indexName(column)));
        }
        TableDataset table;
        table.setDirectory(dir);
        table.open();
        PickListCache cache;
        const QList<QStringList> before = texts(cache.lists(table));
        QCOMPARE(before[0], (QStringList{"A", "B", "C"}));
        const QString other =
            QStringLiteral("UPDATE RedEzo SET POSADA = 'зам' WHERE FIO = 'Коваль'");

        if (change == "post adds") {
            postValue(table, 3, R::Email, QStringLiteral("d@x"));
        } else if (change == "post only") {
            postValue(table, 3, R::Viddil, QStringLiteral("Б")); // C was only on row 3
        } else if (change == "post moves") {
            postValue(table, 0, R::Viddil, QStringLiteral("C")); // A now first on row 2
        } else if (change == "post moves to a later row") {
            postValue(table, 1, R::Viddil, QStringLiteral("C")); // B now first on row 4, after C
        } else if (change == "post city") {
            postValue(table, 0, R::Sity, QStringLiteral("Львов"));
        } else if (change == "pending edit") {
            table.moveTo(2);
            table.edit();
            table.setFieldText(R::Fio, QStringLiteral("Адамов"));
        } else if (change == "delete") {
            table.moveTo(0);
            table.remove();
        } else if (change == "insert at the end") {
            table.append();
            table.setFieldText(R::Viddil, QStringLiteral("A"));
            table.setFieldText(R::Posada, QStringLiteral("новый"));
            table.post();
        } else if (change == "posts and a delete") {
            postValue(table, 1, R::Viddil, QStringLiteral("A"));
            postValue(table, 4, R::Korkab, QStringLiteral("k1"));
            table.moveTo(0);
            table.remove();
        } else if (change == "value back to where it was") {
            postValue(table, 0, R::Viddil, QStringLiteral("Z"));
            postValue(table, 0, R::Viddil, QStringLiteral("A"));
        } else if (change == "insert in the middle") {
            table.moveTo(1);
            table.insert();
            table.setFieldText(R::Viddil, QStringLiteral("E"));
            table.post();
        } else if (change == "own post, then another program's") {
            postValue(table, 0, R::Viddil, QStringLiteral("C"));
            Fixture::exec(dir, other);
        } else if (change == "another program's, then own post") {
            Fixture::exec(dir, other);
            postValue(table, 0, R::Viddil, QStringLiteral("C"));
        } else if (change == "view read again between") {
            postValue(table, 0, R::Viddil, QStringLiteral("C"));
            table.close();
            table.open();
            postValue(table, 1, R::Posada, QStringLiteral("зав"));
        } else {
            QFAIL("unknown change");
        }

        const int builds = cache.builds();
        const PickLists &after = cache.lists(table);
        QCOMPARE(cache.builds() - builds, walked ? 1 : 0);
        QCOMPARE(table.recNo(), table.rowCount() - 1);
        QVERIFY(table.eof());
        // As the walk of the view finds them, byte for byte; and, the view's rows being the
        // table's in their order, as a view opened now finds them.
        const QList<QList<QByteArray>> kept = bytes(after);
        QCOMPARE(kept, bytes(BuildPickLists(table)));
        if (change != "insert in the middle") {
            TableDataset fresh;
            fresh.setDirectory(dir);
            fresh.open();
            QCOMPARE(kept, bytes(BuildPickLists(fresh)));
        }
        if (change != "post city" && change != "value back to where it was")
            QVERIFY(texts(after) != before);
    }

    // Many writes of the view's own in a row, of every kind and at random places: after each,
    // the lists brought up to date equal a fresh view's, and the rows are never walked again.
    void randomOwnWritesKeepTheListsExact()
    {
        std::mt19937 random(20261217);
        auto pick = [&](const QStringList &values) {
            return values[int(random() % unsigned(values.size()))];
        };
        // Few values per column, blanks among them, so that first rows move often.
        const QStringList departments{"A", "B", "C", "D", ""};
        const QStringList names{"Иванов", "Петров", "Ким", "Ли", "Орлов", "Сидоров", ""};
        const QStringList phones{"1", "2", "3", "10", ""};
        auto randomRow = [&] {
            FixtureRow row(R::ColumnCount);
            row[R::Sity] = QStringLiteral("К");
            for (const SubscriberRecord::Column column : SearchCriteria::columns())
                row[column] = pick(column == R::Fio      ? names
                                   : column == R::Viddil ? departments
                                                         : phones);
            return row;
        };
        QList<FixtureRow> content;
        for (int i = 0; i < 30; ++i)
            content << randomRow();
        Fixture fx;
        const QString dir = fx.createAsTool(content, QStringLiteral("tool"));
        TableDataset table;
        table.setDirectory(dir);
        table.open();
        PickListCache cache;
        cache.lists(table);
        for (int step = 0; step < 60; ++step) {
            const unsigned kind = random() % 8;
            if (kind < 5 || table.rowCount() < 3) {
                const SubscriberRecord::Column column =
                    SearchCriteria::columns()[random() % SearchCriteria::Count];
                postValue(table, int(random() % unsigned(table.rowCount())), column,
                          pick(column == R::Fio      ? names
                               : column == R::Viddil ? departments
                                                     : phones));
            } else if (kind < 7) {
                const FixtureRow row = randomRow();
                table.append();
                for (const SubscriberRecord::Column column : SearchCriteria::columns())
                    table.setFieldText(column, row[column]);
                table.post();
            } else {
                table.moveTo(int(random() % unsigned(table.rowCount())));
                table.remove();
            }
            const PickLists &kept = cache.lists(table);
            TableDataset fresh;
            fresh.setDirectory(dir);
            fresh.open();
            QVERIFY2(bytes(kept) == bytes(BuildPickLists(fresh)),
                     qPrintable(QStringLiteral("after step %1").arg(step)));
        }
        QCOMPARE(cache.builds(), 1);
        // Each step but those that wrote nothing (the same value typed again).
        QVERIFY(cache.updates() >= 50);
    }

    // The copy made with some texts taken out and others put in, as the kept lists are brought
    // up to date, against the same list made text by text.
    void splicedListEqualsOneMadeAfresh_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QList<int>>("dropped");
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("expected");
        const QStringList five{"a", "bb", "", "dddd", "e"};
        QTest::newRow("nothing") << five << QList<int>{} << QList<int>{} << QStringList{} << five;
        QTest::newRow("first dropped") << five << QList<int>{0} << QList<int>{} << QStringList{}
                                       << QStringList{"bb", "", "dddd", "e"};
        QTest::newRow("last dropped, one added at the end")
            << five << QList<int>{4} << QList<int>{5} << QStringList{"zz"}
            << QStringList{"a", "bb", "", "dddd", "zz"};
        QTest::newRow("added first") << five << QList<int>{} << QList<int>{0} << QStringList{"x"}
                                     << QStringList{"x", "a", "bb", "", "dddd", "e"};
        QTest::newRow("dropped and added at one place")
            << five << QList<int>{1} << QList<int>{1} << QStringList{"y"}
            << QStringList{"a", "y", "", "dddd", "e"};
        QTest::newRow("added before a dropped run")
            << five << QList<int>{1, 2, 3} << QList<int>{1, 4} << QStringList{"p", "q"}
            << QStringList{"a", "p", "q", "e"};
        QTest::newRow("all dropped, two added")
            << five << QList<int>{0, 1, 2, 3, 4} << QList<int>{5, 5} << QStringList{"m", "n"}
            << QStringList{"m", "n"};
        QTest::newRow("empty list") << QStringList{} << QList<int>{} << QList<int>{0}
                                    << QStringList{"только"} << QStringList{"только"};
    }

    void splicedListEqualsOneMadeAfresh()
    {
        QFETCH(QStringList, list);
        QFETCH(QList<int>, dropped);
        QFETCH(QList<int>, positions);
        QFETCH(QStringList, added);
        QFETCH(QStringList, expected);
        PickList original;
        for (const QString &text : list)
            original.insert(text.toUtf8());
        original.squeeze();
        std::vector<QByteArray> addedUtf8;
        for (const QString &text : added)
            addedUtf8.push_back(text.toUtf8());
        std::vector<std::pair<int, QByteArrayView>> additions;
        for (int i = 0; i < positions.size(); ++i)
            additions.emplace_back(positions[i], addedUtf8[std::size_t(i)]);
        PickList spliced =
            original.spliced(std::vector<int>(dropped.begin(), dropped.end()), additions);
        QCOMPARE(spliced.toStringList(), expected);
        QCOMPARE(original.toStringList(), list); // the original is left as it was
        // The copy finds its texts again: a text there is not added twice, a new one is.
        if (!expected.isEmpty())
            QVERIFY(!spliced.insert(expected.first().toUtf8()));
        QVERIFY(spliced.insert(QByteArrayView("новое")));
        QCOMPARE(spliced.size(), expected.size() + 1);
    }

    void tokenWithoutAnOpenView()
    {
        if (Fixture::onServer())
            QSKIP("the server gives no change token: its pick lists are built afresh each time");
        Fixture fx;
        TableDataset table;
        table.setDirectory(fx.create(changeRows()));
        QVERIFY(table.changeToken().isEmpty());
        table.open();
        const QByteArray token = table.changeToken();
        QVERIFY(!token.isEmpty());
        QCOMPARE(table.changeToken(), token);
        table.edit(); // a row being edited is a change not yet in the file
        QVERIFY(table.changeToken().isEmpty());
        table.cancel();
        QCOMPARE(table.changeToken(), token);
        // A file that is gone cannot be watched.
        QVERIFY(QFile::remove(table.fileName()));
        QVERIFY(table.changeToken().isEmpty());
    }

    void sharedListsStayApart()
    {
        PickList list;
        list.insert("a");
        PickList copy = list;
        QVERIFY(copy.sharesTextsWith(list));
        QVERIFY(copy.insert("b")); // the copy takes texts of its own first
        QVERIFY(!copy.insert("a"));
        QVERIFY(!copy.sharesTextsWith(list));
        QCOMPARE(list.toStringList(), QStringList{"a"});
        QCOMPARE(copy.toStringList(), (QStringList{"a", "b"}));
        PickList moved = std::move(copy);
        QCOMPARE(moved.size(), 2);
        QVERIFY(copy.isEmpty()); // NOLINT: a list moved from is empty and usable
        QVERIFY(copy.insert("c"));
        QCOMPARE(copy.toStringList(), QStringList{"c"});
    }
};

QTEST_GUILESS_MAIN(TestPickLists)
#include "tst_picklists.moc"
