#include "BadFile.h"
#include "Fixture.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/PickLists.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"

#include <QDir>
#include <QFile>
#include <QTest>

// A directory file that cannot be shown fails at start-up with a message that says what is
// wrong, leaves the binding on the closed table so that every control is empty and inert, and
// leaves the file exactly as it was (or absent, when it was absent).
class TestBadFiles final : public QObject
{
    Q_OBJECT

private slots:
    void failsClearlyAndLeavesFileAlone_data()
    {
        QTest::addColumn<int>("kind");
        for (int i = 0; i < BadFile::all().size(); ++i)
            QTest::newRow(BadFile::all()[i].name) << i;
    }

    void failsClearlyAndLeavesFileAlone()
    {
        QFETCH(int, kind);
        const BadFile &bad = BadFile::all()[kind];
        const QString expected = QString::fromUtf8(bad.expected);
        Fixture fx;
        const QString file = fx.path();
        bad.make(file);
        const bool existed = QFile::exists(file);
        const QByteArray before = BadFile::contents(file);
        const QStringList folderBefore = QDir(fx.dir()).entryList(QDir::Files);

        WorkingDirectory cwd(fx.dir());
        TableDataset table;
        QueryDataset query;
        DataSource source;
        try {
            ShowAllRecords(source, table);
            QFAIL("the bad file was opened");
        } catch (const DataError &error) {
            // Clear: it names the file and says what is wrong with it.
            QVERIFY2(error.message().contains(expected), qPrintable(error.message()));
            QVERIFY2(error.message().contains(QLatin1String("Redezo.db")),
                     qPrintable(error.message()));
        }
        // Empty and inert: the binding stays on the closed table, which shows no row, and
        // every operation a control can ask for fails the same clear way instead of crashing.
        QCOMPARE(source.dataSet(), &table);
        QVERIFY(!table.isActive());
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.recNo(), -1);
        QVERIFY(table.fieldText(SubscriberRecord::Fio).isEmpty());
        QVERIFY(table.displayText(0, SubscriberRecord::Fio).isEmpty());
        QVERIFY_THROWS_EXCEPTION(DataError, table.first());
        QVERIFY_THROWS_EXCEPTION(DataError, table.next());
        QVERIFY_THROWS_EXCEPTION(DataError, table.last());
        QVERIFY_THROWS_EXCEPTION(DataError, table.insert());
        QVERIFY_THROWS_EXCEPTION(DataError, table.edit());
        QVERIFY_THROWS_EXCEPTION(DataError, table.setFieldText(0, QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(DataError, table.post());
        QVERIFY_THROWS_EXCEPTION(DataError, table.cancel());
        QVERIFY_THROWS_EXCEPTION(DataError, table.remove());
        QVERIFY_THROWS_EXCEPTION(DataError, table.refresh());
        QVERIFY_THROWS_EXCEPTION(DataError, table.fieldValue(QStringLiteral("FIO")));
        // The search window's steps fail the same way: the pick lists reopen the table, and a
        // search opens the file on its own.
        QVERIFY_THROWS_EXCEPTION(DataError, BuildPickLists(table));
        QVERIFY(!table.isActive());
        const auto search = [&] {
            RunSearch(source, query, QStringLiteral("SELECT * FROM RedEzo WHERE (FIO = ?)"),
                      {QStringLiteral("Иванов")});
        };
        if (bad.searchable) {
            // A view with the table's columns answers a search, read-only, like a table.
            search();
            QCOMPARE(query.recordCount(), 1);
            QVERIFY(!query.canModify());
        } else {
            QVERIFY_THROWS_EXCEPTION(DataError, search());
            QVERIFY(!query.isActive());
        }
        // A second start-up attempt fails the same way.
        QVERIFY_THROWS_EXCEPTION(DataError, ShowAllRecords(source, table));

        // The file is untouched: no file made where there was none, no byte changed, no
        // journal left beside it.
        QCOMPARE(QFile::exists(file), existed);
        QCOMPARE(BadFile::contents(file), before);
        QCOMPARE(QDir(fx.dir()).entryList(QDir::Files), folderBefore);
        // Same bytes means every row is still there; the engine still finds it sound.
        if (bad.isDatabase)
            QCOMPARE(Fixture::integrity(file), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
