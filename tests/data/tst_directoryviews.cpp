#include "Fixture.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <limits>

namespace {

QList<FixtureRow> rows()
{
    return {
        Fixture::row({"Киев", "Бухгалтерия", "бухгалтер", "Иванов", "1", "10", "1", "a@x"}),
        Fixture::row({"Киев", "O'Brien", "x", "Кавычка'", "2", "11", "2", "b@x"}),
        Fixture::row({"Киев", "say \"hi\"", "x", "Двойная", "3", "12", "3", "c@x"}),
        Fixture::row({"Киев", "100%", "x", "Процент", "4", "13", "4", "d@x"}),
        Fixture::row({"Киев", "100", "x", "Без процента", "5", "14", "5", "e@x"}),
        Fixture::row({"Киев", "a_c", "x", "Подчёркивание", "6", "15", "6", "f@x"}),
        Fixture::row({"Киев", "abc", "x", "Буквы", "7", "16", "7", "g@x"}),
        Fixture::row({"Киев", "Бухгалтерия", "кассир", "Петров", "8", "17", "8", "h@x"}),
    };
}

// Everything a directory window owns, in a working directory holding the file; on the server,
// pointed at the fixture's database.
struct Views
{
    explicit Views(const QString &dir, const QString &directory = {}) : cwd(dir)
    {
        if (Fixture::onServer()) {
            table.setDirectory(directory);
            query.setDirectory(directory);
        }
    }
    WorkingDirectory cwd;
    TableDataset table;
    QueryDataset query;
    DataSource source;
};

// Rows alternately of "Кадры" and of "Склад", named "Ф0", "Ф1", …: every other one is found by
// a search for "Кадры".
QList<FixtureRow> alternatingRows(int count)
{
    QList<FixtureRow> all;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "Ф" + QByteArray::number(i);
        all << Fixture::row({"Киев", i % 2 ? "Склад" : "Кадры", "x", name.constData()});
    }
    return all;
}

// The names a search for "Кадры" finds in alternatingRows(2 * found).
QStringList foundNames(int found)
{
    QStringList result;
    for (int i = 0; i < found; ++i)
        result << QStringLiteral("Ф%1").arg(2 * i);
    return result;
}

void searchDepartment(Views &v, const QString &department)
{
    SearchCriteria criteria;
    criteria.texts[0] = department;
    RunSearch(v.source, v.query, BuildSearchStatement(criteria));
}

QStringList names(Dataset &data)
{
    QStringList result;
    for (data.first(); !data.eof(); data.next())
        result << data.fieldValue(QStringLiteral("FIO")).toString();
    return result;
}

} // namespace

class TestDirectoryViews final : public QObject
{
    Q_OBJECT

private slots:
    void showAllRecordsOpensTheFileInTheWorkingDirectory()
    {
        Fixture fx;
        const QString file = fx.create(rows());
        Views v(fx.dir(), file);
        QSignalSpy switched(&v.source, &DataSource::dataSetChanged);
        ShowAllRecords(v.source, v.table);
        QCOMPARE(v.source.dataSet(), &v.table);
        QCOMPARE(switched.size(), 1);
        QCOMPARE(v.table.recordCount(), 8);
        QCOMPARE(v.table.recNo(), 0);
        QVERIFY(v.table.canModify());
    }

    void searchThenBackToAllRecords()
    {
        Fixture fx;
        const QString file = fx.create(rows());
        Views v(fx.dir(), file);
        ShowAllRecords(v.source, v.table);
        v.table.last();
        SearchCriteria criteria;
        criteria.texts[0] = QStringLiteral("Бухгалтерия");
        const SearchStatement statement = BuildSearchStatement(criteria);
        RunSearch(v.source, v.query, statement);
        QCOMPARE(v.source.dataSet(), &v.query);
        QCOMPARE(v.query.sql(), QStringList{statement.text});
        QVERIFY(v.table.isActive()); // the table stays open behind the result
        QCOMPARE(v.query.recNo(), 0);
        QCOMPARE(names(v.query), (QStringList{"Иванов", "Петров"}));

        // The result is read-only.
        QVERIFY(!v.query.canModify());
        QVERIFY_THROWS_EXCEPTION(DataError, v.query.edit());
        QVERIFY_THROWS_EXCEPTION(DataError, v.query.insert());
        QVERIFY_THROWS_EXCEPTION(DataError, v.query.remove());
        QVERIFY_THROWS_EXCEPTION(DataError, v.query.refresh());

        ShowAllRecords(v.source, v.table);
        QCOMPARE(v.source.dataSet(), &v.table);
        QCOMPARE(v.table.recNo(), 0);
        QVERIFY(v.table.bof());
        QCOMPARE(Fixture::rows(file), rows());
    }

    void criteriaAreComparedLiterally_data()
    {
        QTest::addColumn<QString>("department");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("apostrophe") << "O'Brien" << QStringList{"Кавычка'"};
        QTest::newRow("double quote") << "say \"hi\"" << QStringList{"Двойная"};
        QTest::newRow("percent") << "100%" << QStringList{"Процент"};
        QTest::newRow("underscore") << "a_c" << QStringList{"Подчёркивание"};
        QTest::newRow("whole value only") << "Бух" << QStringList{};
        QTest::newRow("letter case counts") << "бухгалтерия" << QStringList{};
        QTest::newRow("sql fragment") << "x' OR '1'='1" << QStringList{};
        QTest::newRow("statement fragment") << "x'); DROP TABLE RedEzo; --" << QStringList{};
    }

    void criteriaAreComparedLiterally()
    {
        QFETCH(QString, department);
        QFETCH(QStringList, found);
        Fixture fx;
        const QString file = fx.create(rows());
        Views v(fx.dir(), file);
        SearchCriteria criteria;
        criteria.texts[0] = department;
        const SearchStatement statement = BuildSearchStatement(criteria);
        RunSearch(v.source, v.query, statement);
        QCOMPARE(names(v.query), found);
        QCOMPARE(Fixture::rows(file), rows());
    }

    void emptyResultOpensWithoutError()
    {
        Fixture fx;
        const QString file = fx.create(rows());
        Views v(fx.dir(), file);
        RunSearch(v.source, v.query,
                  Fixture::engineSql(QStringLiteral("SELECT * FROM RedEzo WHERE (FIO = ?)")),
                  {QStringLiteral("Никто")});
        QVERIFY(v.query.isActive());
        QVERIFY(v.query.isEmpty());
        QVERIFY(v.query.bof() && v.query.eof());
        QCOMPARE(v.query.recNo(), -1);
    }

    void failedSearchLeavesBindingOnClosedQuery_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("no criterion") << "SELECT * FROM RedEzo WHERE " << QStringList{};
        QTest::newRow("other columns") << "SELECT FIO FROM RedEzo" << QStringList{};
        QTest::newRow("columns out of order")
            << "SELECT VIDDIL, SITY, POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL FROM RedEzo"
            << QStringList{};
        QTest::newRow("values missing") << "SELECT * FROM RedEzo WHERE (FIO = ?)" << QStringList{};
        QTest::newRow("writing statement") << "DELETE FROM RedEzo" << QStringList{};
    }

    void failedSearchLeavesBindingOnClosedQuery()
    {
        QFETCH(QString, statement);
        QFETCH(QStringList, values);
        Fixture fx;
        const QString file = fx.create(rows());
        Views v(fx.dir(), file);
        ShowAllRecords(v.source, v.table);
        // A successful search first, so that a failure must not leave its rows showing.
        RunSearch(v.source, v.query, Fixture::engineSql(QStringLiteral("SELECT * FROM RedEzo")),
                  {});
        QCOMPARE(v.query.recordCount(), 8);
        QVERIFY_THROWS_EXCEPTION(
            DataError, RunSearch(v.source, v.query, Fixture::engineSql(statement), values));
        QCOMPARE(v.source.dataSet(), &v.query);
        QVERIFY(!v.query.isActive());
        QCOMPARE(v.query.rowCount(), 0);
        QVERIFY(v.table.isActive());
        QCOMPARE(Fixture::rows(file), rows());
    }

    void showAllRecordsDiscardsPendingEdit()
    {
        Fixture fx;
        const QString file = fx.create(rows());
        Views v(fx.dir(), file);
        ShowAllRecords(v.source, v.table);
        v.table.moveTo(3);
        v.table.edit();
        v.table.setFieldText(SubscriberRecord::Fio, QStringLiteral("потеряно"));
        ShowAllRecords(v.source, v.table);
        QCOMPARE(v.table.recNo(), 0);
        QCOMPARE(Fixture::rows(file), rows());
    }

    void missingFileFailsAndLeavesNoFile()
    {
        if (Fixture::onServer())
            QSKIP("about the file engine alone; the server's failures to open are in tst_server");
        Fixture fx;
        Views v(fx.dir());
        QSignalSpy switched(&v.source, &DataSource::dataSetChanged);
        try {
            ShowAllRecords(v.source, v.table);
            QFAIL("opened");
        } catch (const DataError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("Redezo.db")),
                     qPrintable(error.message()));
        }
        QCOMPARE(v.source.dataSet(), &v.table);
        QCOMPARE(switched.size(), 1);
        QVERIFY(!v.table.isActive());
        QVERIFY(!QFile::exists(fx.path()));
        QVERIFY_THROWS_EXCEPTION(
            DataError, RunSearch(v.source, v.query,
                                 Fixture::engineSql(QStringLiteral("SELECT * FROM RedEzo")), {}));
        QVERIFY(!QFile::exists(fx.path()));
    }

    // The file a search read stays open for the next search, which must still read the file
    // now under the name, as it is now, and fail as an opening fails where that file is gone or
    // no longer a directory.
    void nextSearchReadsTheFileAsItIsNow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("found"); // empty: the search fails
        QTest::newRow("rows changed") << "rows" << QStringList{"Ф0", "Ф2", "Новый"};
        QTest::newRow("another file put in its place") << "replaced" << QStringList{"Другой"};
        QTest::newRow("file removed") << "removed" << QStringList{};
        QTest::newRow("a column dropped") << "column" << QStringList{};
        QTest::newRow("table renamed") << "renamed" << QStringList{};
    }

    void nextSearchReadsTheFileAsItIsNow()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, found);
        if (Fixture::onServer())
            QSKIP("about the file engine alone; the server's kept session is in tst_searchsession");
        Fixture fx;
        const QString file = fx.createAsTool(alternatingRows(6));
        Views v(fx.dir(), file);
        searchDepartment(v, QStringLiteral("Кадры"));
        QCOMPARE(names(v.query), foundNames(3));
        if (change == "rows") {
            Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE FIO = 'Ф4'; "
                                               "INSERT INTO RedEzo (VIDDIL, FIO) "
                                               "VALUES ('Кадры', 'Новый')"));
        } else if (change == "replaced") {
            const QString other = fx.create({Fixture::row({"Киев", "Кадры", "x", "Другой"})},
                                            QStringLiteral("other.db"));
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::rename(other, file));
        } else if (change == "removed") {
            QVERIFY(QFile::remove(file));
        } else if (change == "column") {
            // The history's triggers name every column: whoever drops one drops them first.
            for (const char *event : {"insert", "update", "move", "delete"})
                Fixture::exec(file, QStringLiteral("DROP TRIGGER IF EXISTS RedEzo_history_%1")
                                        .arg(QLatin1String(event)));
            Fixture::exec(file, QStringLiteral("ALTER TABLE RedEzo DROP COLUMN SITY"));
        } else {
            Fixture::exec(file, QStringLiteral("ALTER TABLE RedEzo RENAME TO Old"));
        }
        if (found.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(DataError, searchDepartment(v, QStringLiteral("Кадры")));
            QVERIFY(!v.query.isActive());
            return;
        }
        searchDepartment(v, QStringLiteral("Кадры"));
        QCOMPARE(names(v.query), found);
    }

    void bindingPassesOnOnlyTheCurrentDatasetsNotifications()
    {
        Fixture fx;
        const QString file = fx.create(rows());
        Views v(fx.dir(), file);
        ShowAllRecords(v.source, v.table);
        QSignalSpy moved(&v.source, &DataSource::positionChanged);
        QSignalSpy changed(&v.source, &DataSource::changed);
        v.table.next();
        QCOMPARE(moved.size(), 1);
        QCOMPARE(moved[0][0].toInt(), 1);
        RunSearch(v.source, v.query, Fixture::engineSql(QStringLiteral("SELECT * FROM RedEzo")),
                  {});
        moved.clear();
        changed.clear();
        v.table.next(); // no longer shown
        QCOMPARE(moved.size(), 0);
        QCOMPARE(changed.size(), 0);
        v.query.last();
        QCOMPARE(moved.size(), 1);
        QCOMPARE(moved[0][0].toInt(), 7);
    }

    // A plain selection of the table is read by row identities and pages, any other statement
    // whole; sparse and dense matches, and any order, must read back the same rows.
    void everyWayOfReadingAResultGivesItsRows_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("descending");
        QTest::newRow("plain") << "SELECT * FROM RedEzo WHERE (VIDDIL = ?)" << false;
        QTest::newRow("plain, other spelling")
            << "  select *\n from redezo where (VIDDIL = ?)" << false;
        QTest::newRow("ordered") << "SELECT * FROM RedEzo WHERE (VIDDIL = ?) ORDER BY rowid DESC"
                                 << true;
        QTest::newRow("named columns")
            << "SELECT SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL FROM RedEzo "
               "WHERE (VIDDIL = ?)"
            << false;
    }

    void everyWayOfReadingAResultGivesItsRows()
    {
        QFETCH(QString, statement);
        QFETCH(bool, descending);
        Fixture fx;
        QList<FixtureRow> all;
        for (int i = 0; i < 3000; ++i) {
            // "Редкий" every 97th row (far apart), "Частый" in runs (close together).
            const char *department = i % 97 == 0 ? "Редкий" : (i / 50) % 2 ? "Частый" : "Прочий";
            const QByteArray name = "Абонент " + QByteArray::number(i);
            all << Fixture::row({"Киев", department, "x", name.constData(), nullptr, "1"});
        }
        const QString file = fx.create(all);
        Views v(fx.dir(), file);
        for (const QString &department : {QStringLiteral("Редкий"), QStringLiteral("Частый")}) {
            QList<FixtureRow> expected;
            for (const FixtureRow &row : all) {
                if (row[SubscriberRecord::Viddil] == department)
                    expected << row;
            }
            if (descending)
                std::reverse(expected.begin(), expected.end());
            RunSearch(v.source, v.query, Fixture::engineSql(statement), {department});
            QCOMPARE(v.query.recordCount(), expected.size());
            int row = 0;
            for (v.query.first(); !v.query.eof(); v.query.next(), ++row) {
                for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
                    QCOMPARE(v.query.fieldText(c), expected[row][c]);
                    QCOMPARE(v.query.isFieldNull(c), expected[row][c].isNull());
                }
            }
            QCOMPARE(row, expected.size());
            // And straight to a row in the middle, as a grid asks for it.
            const int middle = expected.size() / 2;
            QCOMPARE(v.query.displayText(middle, SubscriberRecord::Fio),
                     expected[middle][SubscriberRecord::Fio]);
        }
    }

    // A search knows at once how many rows it found, but reads their identities only as far
    // as the rows shown need, in ever longer stretches; walked, or jumped to its end, it gives
    // exactly the rows found, in table order, on either side of each stretch's end.
    // On the server a table made by hand, without the change counter that tells whether two
    // stretches were read in one state, has its result read whole at once.
    void searchReadsItsRowsAsTheyAreShown_data()
    {
        QTest::addColumn<int>("found");
        QTest::addColumn<bool>("byHand");
        for (const int found : {0, 1, 127, 128, 129, 192, 1000})
            QTest::addRow("%d found", found) << found << false;
        QTest::newRow("1000 found, table made by hand") << 1000 << true;
    }

    void searchReadsItsRowsAsTheyAreShown()
    {
        QFETCH(int, found);
        QFETCH(bool, byHand);
        Fixture fx;
        const QString directory = byHand ? fx.create(alternatingRows(2 * found))
                                         : fx.createAsTool(alternatingRows(2 * found));
        Views v(fx.dir(), directory);
        const QStringList expected = foundNames(found);
        const QString department = QStringLiteral("Кадры");

        searchDepartment(v, department);
        QCOMPARE(v.query.recordCount(), found);
        if (byHand && Fixture::onServer())
            QCOMPARE(v.query.identitiesRead(), found);
        else
            QVERIFY2(v.query.identitiesRead() <= std::min(found, 128),
                     qPrintable(QString::number(v.query.identitiesRead())));
        QCOMPARE(names(v.query), expected);
        QCOMPARE(v.query.identitiesRead(), found);

        // Straight to the last row, as the grid's scroll bar moved to its end.
        searchDepartment(v, department);
        if (found > 0) {
            v.query.last();
            QCOMPARE(v.query.recNo(), found - 1);
            QCOMPARE(v.query.fieldText(SubscriberRecord::Fio), expected.last());
            QCOMPARE(v.query.displayText(found / 2, SubscriberRecord::Fio), expected[found / 2]);
        }
        QCOMPARE(names(v.query), expected);
    }

    // Another program changes the table after the search, before its rows further down were
    // shown. Once that is seen (a stretch read in another state), the result is the search's as
    // the table is now, the rows already known checked again. Where that finds other rows, the
    // count the grid was painting stays until the event that read them is over, and then the
    // result takes the new rows and count with a reset; the cursor keeps its place.
    void changesByOthersAfterTheSearch_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("expected");
        const QStringList all = foundNames(300);
        QStringList without500 = all;
        without500.removeOne(QStringLiteral("Ф500"));
        QStringList without598 = all;
        without598.removeLast();
        QStringList moved = all;
        moved.insert(201, QStringLiteral("Пришёл"));
        QStringList without200 = all;
        without200.removeOne(QStringLiteral("Ф200"));
        QStringList swapped = without200;
        swapped.insert(51, QStringLiteral("Пришёл"));
        QTest::newRow("a row further down deleted")
            << "DELETE FROM RedEzo WHERE FIO = 'Ф500'" << without500;
        QTest::newRow("a row further down moved to another department")
            << "UPDATE RedEzo SET VIDDIL = 'Склад' WHERE FIO = 'Ф500'" << without500;
        QTest::newRow("the last row found deleted")
            << "DELETE FROM RedEzo WHERE FIO = 'Ф598'" << without598;
        QTest::newRow("a new row that the search finds")
            << "INSERT INTO RedEzo (VIDDIL, FIO) VALUES ('Кадры', 'Новый')"
            << all + QStringList{QStringLiteral("Новый")};
        QTest::newRow("a row moved into the department")
            << "UPDATE RedEzo SET VIDDIL = 'Кадры', FIO = 'Пришёл' WHERE FIO = 'Ф401'" << moved;
        QTest::newRow("a row that is not found changed")
            << "UPDATE RedEzo SET KORKAB = '7' WHERE FIO = 'Ф1'" << all;
        // Its identity was read with the first rows', its values were not: it is gone from the
        // result, never shown blank nor as it is now.
        QTest::newRow("a row already known deleted")
            << "DELETE FROM RedEzo WHERE FIO = 'Ф200'" << without200;
        QTest::newRow("a row already known moved to another department")
            << "UPDATE RedEzo SET VIDDIL = 'Склад' WHERE FIO = 'Ф200'" << without200;
        QTest::newRow("a row already known moved out, another moved in before it")
            << "UPDATE RedEzo SET VIDDIL = 'Склад' WHERE FIO = 'Ф200'; "
               "UPDATE RedEzo SET VIDDIL = 'Кадры', FIO = 'Пришёл' WHERE FIO = 'Ф101'"
            << swapped;
    }

    void changesByOthersAfterTheSearch()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, expected);
        Fixture fx;
        const QString directory = fx.createAsTool(alternatingRows(600));
        Views v(fx.dir(), directory);
        searchDepartment(v, QStringLiteral("Кадры"));
        QCOMPARE(v.query.recordCount(), 300);
        QCOMPARE(v.query.displayText(0, SubscriberRecord::Fio), QStringLiteral("Ф0"));
        QVERIFY(v.query.identitiesRead() < 300);
        QSignalSpy reset(&v.query, &Dataset::reset);

        Fixture::exec(directory, sql);
        // Row 250 lies beyond what was read: reading it reads the rest.
        v.query.moveTo(250);
        v.query.fieldText(SubscriberRecord::Fio);
        QCOMPARE(v.query.recordCount(), 300);
        QCOMPARE(v.query.identitiesRead() >= expected.size(), true);
        QCoreApplication::processEvents();
        QCOMPARE(v.query.recordCount(), expected.size());
        QCOMPARE(reset.size(), expected == foundNames(300) ? 0 : 1);
        QCOMPARE(v.query.recNo(), 250);
        QCOMPARE(names(v.query), expected);
    }

    // Another program changes a row whose identity the search read, but whose values it had
    // not yet read, so that the search no longer finds it. Read for the grid, the row is never
    // shown as it is now, nor blank: the result becomes the search's as the table is now. Read
    // while painting (the grid tells willShow() first) the new rows and count are taken at
    // once, before anything is painted; read otherwise, after the event that read them. The
    // cursor keeps its place either way.
    void aFoundRowIsShownOnlyWhileTheSearchFindsIt_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("painting");
        QTest::addColumn<QStringList>("expected");
        QStringList without200 = foundNames(300);
        without200.removeOne(QStringLiteral("Ф200"));
        QStringList swapped = without200;
        swapped.insert(51, QStringLiteral("Пришёл"));
        QStringList withoutLast = foundNames(300);
        withoutLast.removeLast();
        const QString moved =
            QStringLiteral("UPDATE RedEzo SET VIDDIL = 'Склад' WHERE FIO = 'Ф200'");
        const QString movedIn = QStringLiteral(
            "; UPDATE RedEzo SET VIDDIL = 'Кадры', FIO = 'Пришёл' WHERE FIO = 'Ф101'");
        for (const bool painting : {false, true}) {
            const char *how = painting ? "painted" : "read";
            QTest::addRow("moved to another department, %s", how)
                << moved << painting << without200;
            QTest::addRow("deleted, %s", how)
                << "DELETE FROM RedEzo WHERE FIO = 'Ф200'" << painting << without200;
            QTest::addRow("moved out, another moved in before it, %s", how)
                << moved + movedIn << painting << swapped;
            QTest::addRow("the last row found moved out, %s", how)
                << "UPDATE RedEzo SET VIDDIL = 'Склад' WHERE FIO = 'Ф598'" << painting
                << withoutLast;
        }
    }

    void aFoundRowIsShownOnlyWhileTheSearchFindsIt()
    {
        QFETCH(QString, sql);
        QFETCH(bool, painting);
        QFETCH(QStringList, expected);
        Fixture fx;
        const QString directory = fx.createAsTool(alternatingRows(600));
        Views v(fx.dir(), directory);
        searchDepartment(v, QStringLiteral("Кадры"));
        QCOMPARE(v.query.recordCount(), 300);
        v.query.moveTo(120);
        QCOMPARE(v.query.fieldText(SubscriberRecord::Fio), QStringLiteral("Ф240"));
        // All the identities are known, the values of rows 90 on are not.
        v.query.moveTo(299);
        QCOMPARE(v.query.fieldText(SubscriberRecord::Fio), QStringLiteral("Ф598"));
        v.query.moveTo(120);
        QCOMPARE(v.query.identitiesRead(), 300);
        QSignalSpy reset(&v.query, &Dataset::reset);

        Fixture::exec(directory, sql);
        const int first = 90;
        const int last = std::min(299, int(expected.size()) - 1);
        if (painting)
            v.query.willShow(first, 300 - first);
        for (int row = first; row <= last; ++row) {
            QCOMPARE(v.query.displayText(row, SubscriberRecord::Fio), expected[row]);
            QCOMPARE(v.query.displayText(row, SubscriberRecord::Viddil), QStringLiteral("Кадры"));
        }
        QCOMPARE(v.query.recordCount(), painting ? int(expected.size()) : 300);
        QCOMPARE(reset.size(), painting ? 1 : 0);
        QCoreApplication::processEvents();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(v.query.recordCount(), expected.size());
        QCOMPARE(v.query.recNo(), 120);
        QCOMPARE(v.query.fieldText(SubscriberRecord::Fio), expected[120]);
        QCOMPARE(names(v.query), expected);
    }

    // A row's identity may be any signed 64-bit value (on the server one given with
    // OVERRIDING SYSTEM VALUE): the whole table shows every row, and a search finds each one
    // that it should, the smallest and the largest identities included.
    void everyRowIsShownAndFoundWhateverItsIdentity_data()
    {
        QTest::addColumn<QList<qint64>>("identities");
        QTest::addColumn<bool>("byHand");
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("the smallest first") << QList<qint64>{min, 1, 2, 3} << false;
        QTest::newRow("the smallest alone") << QList<qint64>{min} << false;
        QTest::newRow("the largest last") << QList<qint64>{1, 2, max} << false;
        QTest::newRow("a run up to the largest") << QList<qint64>{max - 2, max - 1, max} << false;
        QTest::newRow("both ends") << QList<qint64>{min, min + 1, -1, 0, max - 1, max} << false;
        // On the server without the change counter, whose search is read whole at once.
        QTest::newRow("both ends, table made by hand")
            << QList<qint64>{min, min + 1, -1, 0, max - 1, max} << true;
    }

    void everyRowIsShownAndFoundWhateverItsIdentity()
    {
        QFETCH(QList<qint64>, identities);
        QFETCH(bool, byHand);
        Fixture fx;
        const QString directory = byHand ? fx.create({}) : fx.createAsTool({});
        QStringList all;
        QStringList found;
        for (int i = 0; i < identities.size(); ++i) {
            const QString name = QStringLiteral("Абонент %1").arg(identities[i]);
            const bool kadry = i % 2 == 0;
            Fixture::exec(
                directory,
                QStringLiteral("INSERT INTO RedEzo (rowid, VIDDIL, FIO) %1"
                               "VALUES (%2, '%3', '%4')")
                    .arg(Fixture::onServer() ? QStringLiteral("OVERRIDING SYSTEM VALUE ")
                                             : QString())
                    .arg(identities[i])
                    .arg(kadry ? QStringLiteral("Кадры") : QStringLiteral("Склад"), name));
            all << name;
            if (kadry)
                found << name;
        }
        Views v(fx.dir(), directory);
        ShowAllRecords(v.source, v.table);
        QCOMPARE(names(v.table), all);
        v.table.last();
        QCOMPARE(v.table.fieldText(SubscriberRecord::Fio), all.last());

        searchDepartment(v, QStringLiteral("Кадры"));
        QCOMPARE(v.query.recordCount(), found.size());
        QCOMPARE(names(v.query), found);
    }

    // A search closed, or run again, before the count it read anew was taken keeps the count
    // of its own.
    void newCountIsNotTakenByTheNextSearch()
    {
        Fixture fx;
        const QString directory = fx.createAsTool(alternatingRows(600));
        Views v(fx.dir(), directory);
        searchDepartment(v, QStringLiteral("Кадры"));
        Fixture::exec(directory, QStringLiteral("DELETE FROM RedEzo WHERE FIO = 'Ф500'"));
        v.query.displayText(250, SubscriberRecord::Fio);
        searchDepartment(v, QStringLiteral("Склад"));
        QCoreApplication::processEvents();
        QCOMPARE(v.query.recordCount(), 300);
        QCOMPARE(v.query.displayText(299, SubscriberRecord::Fio), QStringLiteral("Ф599"));
    }

    void pathWithSpacesAndCyrillic()
    {
        if (Fixture::onServer())
            QSKIP("about paths, which the server does not have");
        Fixture fx;
        QDir(fx.dir()).mkdir(QStringLiteral("Мой справочник"));
        const QString sub = fx.dir() + QStringLiteral("/Мой справочник");
        fx.create(rows(), QStringLiteral("Мой справочник/Redezo.db"));
        Views v(sub);
        ShowAllRecords(v.source, v.table);
        QCOMPARE(v.table.recordCount(), 8);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryViews)
#include "tst_directoryviews.moc"
