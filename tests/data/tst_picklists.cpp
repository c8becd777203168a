#include "DataError.h"
#include "Fixture.h"
#include "PickListCache.h"
#include "PickLists.h"
#include "SubscriberRecord.h"
#include "TableDataset.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <vector>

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
        QTest::newRow("own post outside the lists") << "post city" << false << false;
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
