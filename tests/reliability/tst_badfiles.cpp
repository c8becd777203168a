#include "DataError.h"
#include "DataSource.h"
#include "DirectoryViews.h"
#include "Fixture.h"
#include "PickLists.h"
#include "QueryDataset.h"
#include "SubscriberRecord.h"
#include "TableDataset.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>

namespace {

QByteArray contents(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void write(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file));
}

QList<FixtureRow> someRows(int count)
{
    QList<FixtureRow> rows;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        rows << Fixture::row({"Киев", "Отдел " + n, "инженер", "Сотрудник " + n, n, n});
    }
    return rows;
}

// The first block of a table of the program's predecessor, made from the layout of its header:
// record size, header size, file type, block size code and file version.
QByteArray paradoxTable()
{
    QByteArray bytes(0x800 + 0x400, '\0');
    bytes[0] = char(0x22); // record size 0x122
    bytes[1] = char(0x01);
    bytes[2] = char(0x00); // header size 0x800
    bytes[3] = char(0x08);
    bytes[4] = char(0x00); // indexed table
    bytes[5] = char(0x01); // 1 KiB blocks
    bytes[0x39] = char(0x0c);
    bytes.replace(0x78, 6, "RedEzo");
    return bytes;
}

const QString AllColumns =
    QStringLiteral("SITY VARCHAR(20), VIDDIL VARCHAR(70), POSADA VARCHAR(70), FIO VARCHAR(30), "
                   "SITYTEL VARCHAR(15), INTEL VARCHAR(5), KORKAB VARCHAR(25), EMAIL VARCHAR(30)");

using MakeFile = std::function<void(const QString &file)>;

void makeNothing(const QString &) {}

void makeEmpty(const QString &file)
{
    write(file, {});
}

void makeText(const QString &file)
{
    write(file, QByteArray("Телефоны отдела кадров\r\n").repeated(200));
}

void makeTruncated(const QString &file)
{
    const QString whole = file + QStringLiteral(".whole");
    Fixture::exec(whole, SubscriberRecord::createTableStatement());
    QStringList inserts;
    for (const FixtureRow &row : someRows(400))
        inserts << QStringLiteral("INSERT INTO RedEzo VALUES ('%1');")
                       .arg(row.join(QLatin1String("','")));
    Fixture::exec(whole, inserts.join(QString()));
    const QByteArray bytes = contents(whole);
    QFile::remove(whole);
    write(file, bytes.left(bytes.size() / 2));
}

void makeParadox(const QString &file)
{
    write(file, paradoxTable());
}

void makeOtherTable(const QString &file)
{
    Fixture::exec(file, QStringLiteral("CREATE TABLE Staff (%1);"
                                       "INSERT INTO Staff (FIO) VALUES ('Иванов')")
                            .arg(AllColumns));
}

void makeColumnMissing(const QString &file)
{
    Fixture::exec(file, QStringLiteral("CREATE TABLE RedEzo (%1);"
                                       "INSERT INTO RedEzo (FIO) VALUES ('Иванов')")
                            .arg(AllColumns.section(QLatin1String(", "), 0, 6)));
}

void makeExtraColumn(const QString &file)
{
    Fixture::exec(file, QStringLiteral("CREATE TABLE RedEzo (%1, PHOTO BLOB);"
                                       "INSERT INTO RedEzo (FIO) VALUES ('Иванов')")
                            .arg(AllColumns));
}

void makeView(const QString &file)
{
    Fixture::exec(file, QStringLiteral("CREATE TABLE Staff (%1);"
                                       "INSERT INTO Staff (FIO) VALUES ('Иванов');"
                                       "CREATE VIEW RedEzo AS SELECT * FROM Staff")
                            .arg(AllColumns));
}

} // namespace

Q_DECLARE_METATYPE(MakeFile)

// A directory file that cannot be shown fails at start-up with a message that says what is
// wrong, leaves the binding on the closed table so that every control is empty and inert, and
// leaves the file exactly as it was (or absent, when it was absent).
class TestBadFiles final : public QObject
{
    Q_OBJECT

private slots:
    void failsClearlyAndLeavesFileAlone_data()
    {
        QTest::addColumn<MakeFile>("make");
        QTest::addColumn<bool>("isDatabase"); // the engine can check it afterwards
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("searchable"); // a search over it still finds rows
        QTest::newRow("missing") << MakeFile(&makeNothing) << false << "не найден в папке" << false;
        QTest::newRow("empty") << MakeFile(&makeEmpty) << true << "нет таблицы RedEzo" << false;
        QTest::newRow("not a database")
            << MakeFile(&makeText) << false << "file is not a database" << false;
        QTest::newRow("truncated half way")
            << MakeFile(&makeTruncated) << false << "malformed" << false;
        QTest::newRow("paradox table") << MakeFile(&makeParadox) << false << "Paradox" << false;
        QTest::newRow("no table RedEzo")
            << MakeFile(&makeOtherTable) << true << "нет таблицы RedEzo" << false;
        QTest::newRow("column missing")
            << MakeFile(&makeColumnMissing) << true << "должна иметь столбцы" << false;
        QTest::newRow("extra column")
            << MakeFile(&makeExtraColumn) << true << "должна иметь столбцы" << false;
        QTest::newRow("RedEzo is a view") << MakeFile(&makeView) << true << "представление" << true;
    }

    void failsClearlyAndLeavesFileAlone()
    {
        QFETCH(MakeFile, make);
        QFETCH(bool, isDatabase);
        QFETCH(QString, expected);
        QFETCH(bool, searchable);
        Fixture fx;
        const QString file = fx.path();
        make(file);
        const bool existed = QFile::exists(file);
        const QByteArray before = contents(file);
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
        if (searchable) {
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
        QCOMPARE(contents(file), before);
        QCOMPARE(QDir(fx.dir()).entryList(QDir::Files), folderBefore);
        // Same bytes means every row is still there; the engine still finds it sound.
        if (isDatabase)
            QCOMPARE(Fixture::integrity(file), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
