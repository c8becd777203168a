/*
 * Drives a TableDataset over a real file while the storage refuses its writes, and checks the
 * error kind, the dataset's state and the rows on disk after a refusal. The data-driven test
 * crosses the ways of refusing with the three operations and, where room can be given back,
 * repeats the refused call. Another test posts rows on a nearly full tmpfs through eight refusals,
 * and the last one only reads from a write-protected folder. Order matters: the file is created
 * first, protection is set before the table opens, and space is taken away only after it has
 * opened.
 */
#include "ConnectionSpy.h"
#include "ExpectFailure.h"
#include "FileCheck.h"
#include "Fixture.h"
#include "SmallDisk.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/PickLists.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"

#include <QTest>

#include <sqlite3.h>

#include <optional>

using State = Dataset::State;

namespace {

// The read-only ways are set up before the table opens, the other two after. Only DiskFull and
// PageLimit are lifted again within the test, so only they reach the repeated call.
enum class Way
{
    ReadOnlyFile,
    ReadOnlyFolder,
    DiskFull,
    PageLimit
};

enum class Operation
{
    Edit,
    Insert,
    Delete
};

// The index marks every row, which lets later checks name one: row 7 has the name "Сотрудник 7"
// and, from "1" + n, the Intel value "17".
QList<FixtureRow> staff()
{
    QList<FixtureRow> rows;
    for (int i = 0; i < 12; ++i) {
        const QByteArray n = QByteArray::number(i);
        rows << Fixture::row({"Киев", "Отдел " + n, "инженер", "Сотрудник " + n, "23410" + n,
                              "1" + n, "к. " + n, "s" + n + "@kelvo.example.org"});
    }
    return rows;
}

// Long enough to need a new page of the file, so that a limit on the file's size bites.
QString typedValue()
{
    // In UTF-8 this comes to 3045 bytes: 20 Cyrillic letters at two bytes each, 5 other characters
    // and 3000 x's.
    return QStringLiteral("Набрано, но не сохранено ") + QString(3000, QLatin1Char('x'));
}

} // namespace

// QTest needs both enums known as metatypes to hold them in data columns and hand them back
// through QFETCH.
Q_DECLARE_METATYPE(Way)
Q_DECLARE_METATYPE(Operation)

// Writes the storage refuses: a write-protected file or folder, a full disk, a file that may
// grow no more. The table still opens and shows; a refused post says why, keeps the row in
// editing with the typed values, and loses nothing stored before. A file the engine opens
// read-only opens read-only, and takes no typing at all.
class TestRefusedWrites final : public QObject
{
    Q_OBJECT

private slots:
    // Four ways times three operations, less the one pair skipped below, gives eleven rows.
    void refusedWriteKeepsEditAndStoredRows_data()
    {
        QTest::addColumn<Way>("way");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<DataError::Kind>("expected");
        const struct
        {
            const char *name;
            Way way;
            DataError::Kind expected;
        } ways[] = {
            {"read-only file", Way::ReadOnlyFile, DataError::Kind::ReadOnly},
            {"read-only folder", Way::ReadOnlyFolder, DataError::Kind::ReadOnly},
            {"disk full", Way::DiskFull, DataError::Kind::Full},
            {"page limit", Way::PageLimit, DataError::Kind::Full},
        };
        const struct
        {
            const char *name;
            Operation operation;
        } operations[] = {
            {"edit", Operation::Edit},
            {"insert", Operation::Insert},
            {"delete", Operation::Delete},
        };
        for (const auto &way : ways) {
            for (const auto &operation : operations) {
                // Deleting needs no new page, so a size limit never refuses it.
                if (way.way == Way::PageLimit && operation.operation == Operation::Delete)
                    continue;
                QTest::addRow("%s, %s", way.name, operation.name)
                    << way.way << operation.operation << way.expected;
            }
        }
    }

    void refusedWriteKeepsEditAndStoredRows()
    {
        QFETCH(Way, way);
        QFETCH(Operation, operation);
        QFETCH(DataError::Kind, expected);
        Fixture fx;
        // Declared after fx and before the table, so that on leaving the test the table goes
        // first, then the mount, and the fixture last.
        std::optional<SmallDisk> disk;
        QString name = QStringLiteral("Redezo.db");
        if (way == Way::DiskFull) {
            disk.emplace(fx.path(QStringLiteral("disk")), 512);
            if (!disk->isMounted())
                QSKIP("cannot mount a small file system here");
            name = QStringLiteral("disk/Redezo.db");
        }
        const QString file = fx.create(staff(), name);
        const QList<FixtureRow> before = Fixture::rows(file);
        // The fixture must have written its rows before protection is set, and the table must open
        // after it, since canModify() is checked against what the opening found.
        if ((way == Way::ReadOnlyFile && !fx.protect(file)) ||
            (way == Way::ReadOnlyFolder && !fx.protect(fx.dir())))
            QSKIP("cannot write-protect files here");

        TableDataset table;
        table.setFileName(file);
        sqlite3 *connection = nullptr; // the one the table writes through
        {
            // The spy covers just the opening, so first() yields the table's own connection. The
            // raw pointer is good only while the table stays open.
            ConnectionSpy spy(file);
            table.open();
            connection = spy.first();
        }
        QVERIFY(connection);
        QCOMPARE(table.recordCount(), int(before.size()));
        // Row 4 is the target of every operation: the cursor has to be there still after the
        // refusal, and the expected rows at the end change or drop index 4.
        table.moveTo(4);
        QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Сотрудник 4"));

        // With no space left even a delete is refused, because the engine has to write the old
        // pages to its rollback journal before it changes the file.
        if (way == Way::DiskFull)
            QVERIFY(disk->fill());
        if (way == Way::PageLimit) {
            const QString pages =
                ConnectionSpy::query(connection, QStringLiteral("PRAGMA page_count"));
            QCOMPARE(ConnectionSpy::query(connection,
                                          QStringLiteral("PRAGMA max_page_count = %1").arg(pages)),
                     pages);
        }

        // A file the engine could open for reading only opens read-only: nothing is typed.
        const bool openedReadOnly = way == Way::ReadOnlyFile;
        // A protected folder leaves the file itself writable, so canModify() stays true there and
        // the refusal comes only with the write, when no journal can be created beside the file.
        QCOMPARE(table.canModify(), !openedReadOnly);
        switch (operation) {
        case Operation::Edit:
            if (openedReadOnly) {
                QVERIFY_FAILS_WITH(expected, table.edit());
                QCOMPARE(table.state(), State::Browse);
                break;
            }
            table.edit();
            table.setFieldText(SubscriberRecord::Korkab, typedValue());
            QVERIFY_FAILS_WITH(expected, table.post());
            QCOMPARE(table.state(), State::Edit);
            break;
        case Operation::Insert:
            if (openedReadOnly) {
                QVERIFY_FAILS_WITH(expected, table.insert());
                QCOMPARE(table.state(), State::Browse);
                break;
            }
            table.insert();
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Новый сотрудник"));
            table.setFieldText(SubscriberRecord::Korkab, typedValue());
            QVERIFY_FAILS_WITH(expected, table.post());
            QCOMPARE(table.state(), State::Insert);
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Новый сотрудник"));
            break;
        // No separate read-only branch is needed: remove() has no editing phase, so it fails in
        // one call and leaves the table in Browse whichever way it was refused.
        case Operation::Delete:
            QVERIFY_FAILS_WITH(expected, table.remove());
            QCOMPARE(table.state(), State::Browse);
            QCOMPARE(table.recordCount(), int(before.size()));
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Сотрудник 4"));
            break;
        }
        // This holds for an insert too: the unsaved row sits at the cursor's position.
        QCOMPARE(table.recNo(), 4);
        if (operation != Operation::Delete && !openedReadOnly)
            QCOMPARE(table.fieldText(SubscriberRecord::Korkab), typedValue());
        QString why = FileCheck::problems(file, before);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Comparing the count as well catches a refused insert that left an additional row behind.
        QCOMPARE(Fixture::rows(file).size(), before.size());

        // Once there is room again, the very same post goes through.
        if (way == Way::DiskFull)
            disk->clear();
        else if (way == Way::PageLimit)
            ConnectionSpy::query(connection, QStringLiteral("PRAGMA max_page_count = 1000000"));
        else
            return;
        QList<FixtureRow> after = before;
        // Nothing is typed again before post(), so what reaches the file can only be the values
        // kept from the refused call.
        switch (operation) {
        case Operation::Edit:
            table.post();
            after[4][SubscriberRecord::Korkab] = typedValue();
            break;
        case Operation::Insert:
            table.post();
            // Shown at position 4 while unsaved, the new row is stored after the existing ones, so
            // it is expected last.
            after << Fixture::row({nullptr, nullptr, nullptr, "Новый сотрудник"});
            after.last()[SubscriberRecord::Korkab] = typedValue();
            break;
        case Operation::Delete:
            table.remove();
            after.removeAt(4);
            break;
        }
        QCOMPARE(table.state(), State::Browse);
        why = FileCheck::problems(file, after);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(Fixture::rows(file).size(), after.size());
    }

    void diskFillingUpWhilePostingManyRows()
    {
        // The disk fills up at whatever point of a post it happens to: the journal, the file's
        // growth, the commit. Each refusal keeps the new row's values and every row stored.
        Fixture fx;
        SmallDisk disk(fx.path(QStringLiteral("disk")), 384);
        if (!disk.isMounted())
            QSKIP("cannot mount a small file system here");
        const QString file = fx.create(staff(), QStringLiteral("disk/Redezo.db"));
        // A running model of the file: it holds the stored rows and grows only after a post has
        // returned.
        QList<FixtureRow> kept = Fixture::rows(file);
        TableDataset table;
        table.setFileName(file);
        table.open();
        // Leaves about 96 KB, or 24 blocks of 4096 bytes, for posts to use up before the first
        // refusal.
        QVERIFY(disk.fill(96 * 1024));

        int refusals = 0;
        for (int i = 0; refusals < 8 && i < 5000; ++i) {
            FixtureRow row = Fixture::row({"Диск", "Отдел", nullptr, "Сотрудник"});
            // The length runs from 300 to 1999 characters and jumps from row to row: 300 for i =
            // 0, 511 for i = 1, 1988 for i = 8, 499 for i = 9. Rows of uneven size meet the end of
            // the space at different points of a post. The letter cycles through the 32 from а to
            // я.
            row[SubscriberRecord::Posada] = QString(300 + i * 211 % 1700, QChar(u'а' + i % 32));
            row[SubscriberRecord::Fio] += QString::number(i);
            table.append();
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                table.setFieldText(c, row[c]);
            // Posts the same pending row until it goes through, giving back one 4096-byte block
            // after each refusal. The 41st refusal of one row fails the test, by which time 160 KB
            // have been released.
            for (int attempt = 0;; ++attempt) {
                try {
                    table.post();
                    break;
                } catch (const DataError &error) {
                    ++refusals;
                    QVERIFY2(error.kind() == DataError::Kind::Full, qPrintable(error.message()));
                    QCOMPARE(table.state(), State::Insert);
                    QCOMPARE(table.fieldText(SubscriberRecord::Posada),
                             row[SubscriberRecord::Posada]);
                    // The pending row is not in kept yet, so any trace of it in the file counts as
                    // a mismatch here.
                    const QString why = FileCheck::problems(file, kept);
                    QVERIFY2(why.isEmpty(), qPrintable(why));
                    QCOMPARE(Fixture::rows(file).size(), kept.size());
                    QVERIFY2(attempt < 40, "the disk never had room again");
                    disk.release(4096);
                }
            }
            QCOMPARE(table.state(), State::Browse);
            kept << row;
        }
        // Fewer would mean that 5000 rows went in without the disk filling up often enough to test
        // anything.
        QCOMPARE(refusals, 8);
        disk.clear();
        const QString why = FileCheck::problems(file, kept);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(Fixture::rows(file).size(), kept.size());
    }

    void writeProtectedFolderStillShowsSearchesAndPicks()
    {
        // The rollback journal needs no file beside the table for reading, so a directory on a
        // write-protected share works for everything but changes.
        Fixture fx;
        const QString file = fx.create(staff());
        if (!fx.protect(fx.dir()))
            QSKIP("cannot write-protect files here");
        // Neither ShowAllRecords() nor RunSearch() is given a path, so the fixture's folder has to
        // be the current one for them to find the file.
        WorkingDirectory cwd(fx.dir());
        TableDataset table;
        QueryDataset query;
        DataSource source;
        ShowAllRecords(source, table);
        QCOMPARE(table.recordCount(), 12);
        const PickLists picks = BuildPickLists(table);
        QCOMPARE(picks.lists[2].size(), 12); // FIO
        RunSearch(source, query, QStringLiteral("SELECT * FROM RedEzo WHERE (FIO = ?)"),
                  {QStringLiteral("Сотрудник 7")});
        QCOMPARE(query.recordCount(), 1);
        QCOMPARE(query.fieldText(SubscriberRecord::Intel), QStringLiteral("17"));
        const QString why = FileCheck::problems(file, staff());
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
};

// Runs under a QCoreApplication, so no display is needed. The moc include belongs here because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestRefusedWrites)
#include "tst_refusedwrites.moc"
