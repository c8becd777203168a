#include "Fixture.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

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
