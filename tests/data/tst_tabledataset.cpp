/*
 * Drives a table dataset through its public calls and checks each outcome twice over: in what the
 * dataset shows, and in what the stored table holds when the fixture reads it back. Each test
 * builds its own Fixture, points a TableDataset at the table it made and opens it, then walks,
 * edits, posts or removes; one test goes below the dataset and reads rows straight from the
 * storage layer. Changes by another program are imitated with SQL run on the same table between
 * the dataset's own calls, so the order of those lines is what makes a conflict. The same tests
 * can run against a file or a server, and those that depend on file behaviour skip themselves on
 * the server.
 */
#include "ExpectFailure.h"
#include "Fixture.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"
#include "storage/StorageReads.h"
#include "storage/StorageSession.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

using State = Dataset::State;
using Kind = DataError::Kind;

namespace {

// Many tests depend on these rows by position: row index 0 to 3 in the dataset is rowid 1 to 4 in
// the SQL they run, so "rowid = 4" means Коваль, the last row. The third row is the one with
// blanks, in POSADA, SITYTEL and EMAIL. Adding, reordering or filling rows here breaks the counts
// and literals below.
QList<FixtureRow> fourRows()
{
    return {
        Fixture::row({"Киев", "A", "инженер", "Иванов И.И.", "2341001", "101", "12", "a@x"}),
        Fixture::row({"Киев", "B", "техник", "Петров П.П.", "2341002", "102", "13", "b@x"}),
        Fixture::row({"Львов", "A", nullptr, "Сидоров С.С.", nullptr, "103", "14", nullptr}),
        Fixture::row({"Одесса", "b", "директор", "Коваль К.К.", "2341004", "104", "15", "d@x"}),
    };
}

// Reads the current row, and while an edit is pending it gives the typed value, not the stored
// one. The refused-post tests rely on that to show that typed text has survived.
QString fio(const Dataset &data)
{
    return data.fieldValue(QStringLiteral("FIO")).toString();
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table of cases for the slot of the same name without the suffix, which then runs
// once for each case and picks up its values with QFETCH.
class TestTableDataset final : public QObject
{
    Q_OBJECT

private slots:
    // The end marks are separate from the position. Stepping onto the last row with next() does
    // not yet set eof; the further step that finds no row does, and the cursor stays where it was.
    // A jump with last() sets eof at once.
    void opensAtFirstRowAndWalks()
    {
        Fixture fx;
        TableDataset table;
        table.setDirectory(fx.create(fourRows()));
        table.open();
        QCOMPARE(table.state(), State::Browse);
        QCOMPARE(table.recordCount(), 4);
        QVERIFY(table.bof());
        QVERIFY(!table.eof());
        QCOMPARE(fio(table), QStringLiteral("Иванов И.И."));

        QStringList seen;
        // The usual walk over a dataset. It sees four rows only because eof stays false while the
        // cursor first stands on row 3; were it set on arrival, Коваль would be missed and seen
        // would hold three names.
        for (table.first(); !table.eof(); table.next())
            seen << fio(table);
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen.last(), QStringLiteral("Коваль К.К."));
        QCOMPARE(table.recNo(), 3); // past the end, the last row stays current

        // Stepping back from the end clears eof and really moves, from 3 to 2, so the failed step
        // past the end has not been counted as a position.
        table.prior();
        QVERIFY(!table.eof());
        QCOMPARE(table.recNo(), 2);
        table.first();
        table.prior();
        QVERIFY(table.bof());
        QCOMPARE(table.recNo(), 0);
        table.last();
        QVERIFY(table.eof());
        QVERIFY(!table.bof());
        QCOMPARE(fio(table), QStringLiteral("Коваль К.К."));
    }

    // A blank comes back as a null value, whereas a column name the table does not have is an
    // error. Callers can therefore tell an empty cell from a misspelt name.
    void blankValueIsNull()
    {
        Fixture fx;
        TableDataset table;
        table.setDirectory(fx.create(fourRows()));
        table.open();
        table.moveTo(2);
        QVERIFY(table.fieldValue(QStringLiteral("POSADA")).isNull());
        QVERIFY(table.fieldValue(QStringLiteral("email")).isNull()); // names ignore case
        QCOMPARE(table.fieldValue(QStringLiteral("INTEL")).toString(), QStringLiteral("103"));
        QVERIFY_FAILS_WITH(Kind::NotFound, table.fieldValue(QStringLiteral("NOPE")));
    }

    // With no rows both end marks hold together and recNo() is -1, so code that uses the position
    // as an index must check for an empty table first.
    void emptyTable()
    {
        Fixture fx;
        TableDataset table;
        table.setDirectory(fx.create({}));
        table.open();
        table.first();
        QVERIFY(table.eof());
        QVERIFY(table.bof());
        QCOMPARE(table.recordCount(), 0);
        QCOMPARE(table.recNo(), -1);
        // Editing an empty table starts a new row.
        table.edit();
        QCOMPARE(table.state(), State::Insert);
        // rowCount() takes in the new row that is still being typed. recordCount() leaves such a
        // row out, as the insertion test below shows with 5 against 4.
        QCOMPARE(table.rowCount(), 1);
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Новый"));
        table.post();
        QCOMPARE(Fixture::rows(table.fileName()).size(), 1);
        QCOMPARE(Fixture::rows(table.fileName())[0][SubscriberRecord::Fio],
                 QStringLiteral("Новый"));
    }

    // Leaving a row is what saves it: a move posts the pending edit first and then steps. When
    // nothing was really changed the move must write nothing, or merely passing through a row in
    // edit state would touch the table.
    void moveAfterChangePostsAndWithoutChangeLeavesRowUntouched()
    {
        Fixture fx;
        const QString file = fx.create(fourRows());
        TableDataset table;
        table.setDirectory(file);
        table.open();
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("99"));
        QCOMPARE(table.fieldValue(QStringLiteral("KORKAB")).toString(), QStringLiteral("99"));
        // The typed 99 is visible through the dataset while the table still holds 12. Nothing is
        // written before the move on the next line.
        QCOMPARE(Fixture::rows(file)[0][SubscriberRecord::Korkab], QStringLiteral("12"));
        table.next();
        QCOMPARE(table.state(), State::Browse);
        QCOMPARE(table.recNo(), 1);
        QCOMPARE(Fixture::rows(file)[0][SubscriberRecord::Korkab], QStringLiteral("99"));

        // Taken after the first post, so it already contains the 99. The comparison further down
        // then shows that the second move wrote nothing at all.
        const auto before = Fixture::rows(file);
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("13")); // same text
        // Modification is judged by comparing values, not by whether setFieldText() was called:
        // row 1 already holds 13, so typing 13 again leaves the row unmodified.
        QVERIFY(!table.isModified());
        table.next();
        QCOMPARE(Fixture::rows(file), before);

        // Emptying a value stores a blank.
        table.first();
        table.edit();
        // QString("") is empty but not null, unlike QString(). The check below uses isNull()
        // because comparing the two with == would call them equal and so could not tell a blank
        // from an empty text.
        table.setFieldText(SubscriberRecord::Email, QString(""));
        table.post();
        QVERIFY(Fixture::rows(file)[0][SubscriberRecord::Email].isNull());
    }

    // The new row takes the index of the current one and pushes it down: inserting at 2 makes
    // Сидоров row 3 and Коваль row 4. The row exists only in the view until it is posted, which is
    // why rowCount() and recordCount() differ by one meanwhile.
    void insertInFrontOfCurrentRowAndCancel()
    {
        Fixture fx;
        const QString file = fx.create(fourRows());
        TableDataset table;
        table.setDirectory(file);
        table.open();
        table.moveTo(2);
        // The spies are attached after moveTo(), so they record just the insertion and its
        // undoing. A view keeps its own row count from these two signals, and one missed or
        // doubled would leave it out of step.
        QSignalSpy inserted(&table, &Dataset::rowInserted);
        QSignalSpy removed(&table, &Dataset::rowRemoved);
        table.insert();
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted[0][0].toInt(), 2);
        QCOMPARE(table.state(), State::Insert);
        QCOMPARE(table.rowCount(), 5);
        QCOMPARE(table.recordCount(), 4);
        QCOMPARE(table.recNo(), 2);
        QVERIFY(table.fieldValue(QStringLiteral("FIO")).isNull());
        QCOMPARE(table.displayText(3, SubscriberRecord::Fio), QStringLiteral("Сидоров С.С."));

        // Moving away from an unchanged new row drops it; the move lands where the user aimed.
        table.moveTo(4);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(table.rowCount(), 4);
        // The target 4 was counted with the new row still in the view. Once that row is dropped
        // Коваль stands at index 3, and the cursor must follow the row rather than the number,
        // which by then would be past the end.
        QCOMPARE(fio(table), QStringLiteral("Коваль К.К."));
        QCOMPARE(Fixture::rows(file).size(), 4);

        // Delete while inserting cancels the insertion.
        table.insert();
        table.remove();
        QCOMPARE(table.state(), State::Browse);
        QCOMPARE(Fixture::rows(file).size(), 4);
        QCOMPARE(fio(table), QStringLiteral("Коваль К.К."));
    }

    // A posted new row keeps its place on screen although the table stores it last. Inserted at 1,
    // Новиков is shown at 1 while it is the fifth row in storage; only refresh() puts the view
    // back in table order, with Новиков at 4 and Петров at 1 again.
    void postedNewRowStaysInPlaceUntilReread()
    {
        Fixture fx;
        const QString file = fx.create(fourRows());
        TableDataset table;
        table.setDirectory(file);
        table.open();
        table.moveTo(1);
        table.insert();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Новиков"));
        table.next(); // posts
        // Петров was pushed from 1 to 2 by the insertion, and the step from the new row lands on
        // him.
        QCOMPARE(table.recNo(), 2);
        QCOMPARE(table.displayText(1, SubscriberRecord::Fio), QStringLiteral("Новиков"));
        QCOMPARE(Fixture::rows(file).last()[SubscriberRecord::Fio], QStringLiteral("Новиков"));
        table.refresh();
        QCOMPARE(table.displayText(4, SubscriberRecord::Fio), QStringLiteral("Новиков"));
        QCOMPARE(table.displayText(1, SubscriberRecord::Fio), QStringLiteral("Петров П.П."));
    }

    // An appended row stands after the last one, at index 4 of five, and is treated like an
    // inserted one: dropped when left untouched, stored when something was typed.
    void appendAtEnd()
    {
        Fixture fx;
        const QString file = fx.create(fourRows());
        TableDataset table;
        table.setDirectory(file);
        table.open();
        table.last();
        table.append();
        QCOMPARE(table.recNo(), 4);
        table.prior(); // unchanged: dropped
        QCOMPARE(table.rowCount(), 4);
        // The result is 2 and not 3. Dropping the new row makes the old last row, 3, current
        // again, and the step back goes from there.
        QCOMPARE(table.recNo(), 2);
        table.last();
        table.append();
        table.setFieldText(SubscriberRecord::Sity, QStringLiteral("Харьков"));
        table.post();
        QCOMPARE(table.recNo(), 4);
        QCOMPARE(table.state(), State::Browse);
        QCOMPARE(Fixture::rows(file).size(), 5);
    }

    // Whatever a control reads when it hears of a change must be the row the cursor is on.
    void everyNotificationFindsTheCursorOnARow()
    {
        Fixture fx;
        const QString file = fx.create(fourRows());
        TableDataset table;
        table.setDirectory(file);
        table.open();
        int heard = 0;
        // Runs inside each signal, in the middle of the operation that sent it, since the
        // connections are direct within one thread. It compares the current row's text with the
        // text at the cursor's index, so a signal sent before the cursor has been put right shows
        // up as a mismatch. A failing check leaves only the lambda; Qt Test records the failure
        // and the test goes on.
        auto check = [&] {
            ++heard;
            // A closed or empty dataset has no current row to compare. The signal still counts as
            // heard.
            if (!table.isActive() || table.isEmpty())
                return;
            QVERIFY(table.recNo() >= 0);
            QCOMPARE(table.fieldText(SubscriberRecord::Fio),
                     table.displayText(table.recNo(), SubscriberRecord::Fio));
        };
        connect(&table, &Dataset::stateChanged, this, check);
        connect(&table, &Dataset::positionChanged, this, check);
        connect(&table, &Dataset::rowInserted, this, check);
        connect(&table, &Dataset::rowRemoved, this, check);
        connect(&table, &Dataset::rowChanged, this, check);
        connect(&table, &Dataset::reset, this, check);

        // The steps from here on are those where rows vanish under the cursor: a cancelled append
        // at the end, removal of the last row, a cancelled insertion and a reread that finds fewer
        // rows.
        table.last();
        table.append();
        table.cancel(); // the appended row goes; the last row is current again
        QCOMPARE(table.recNo(), 3);
        table.remove(); // the last row goes
        QCOMPARE(table.recNo(), 2);
        table.insert();
        table.remove(); // cancels the insertion
        // Three rows are left by now and the cursor is on index 2. This takes away rowids 2 and 3,
        // so after the refresh the old position no longer exists and the cursor has to fall back
        // to 0.
        Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE rowid > 1"));
        table.refresh(); // the view shrinks under the cursor
        QCOMPARE(table.recNo(), 0);
        // Without this the test would also pass if no signal arrived, as the checks live only in
        // the lambda.
        QVERIFY(heard > 8);
    }

    // After a removal the cursor stays at its index and so shows the following row; when the last
    // row goes it steps back to the new last one. Here removing index 1 brings up Сидоров, and
    // removing Коваль at the end brings him up again from the other side. Removing from an empty
    // table is an error, not a silent no-op.
    void deleteRow()
    {
        Fixture fx;
        const QString file = fx.create(fourRows());
        TableDataset table;
        table.setDirectory(file);
        table.open();
        table.moveTo(1);
        table.remove();
        QCOMPARE(table.recordCount(), 3);
        QCOMPARE(fio(table), QStringLiteral("Сидоров С.С."));
        table.last();
        table.remove();
        QCOMPARE(fio(table), QStringLiteral("Сидоров С.С."));
        const auto left = Fixture::rows(file);
        QCOMPARE(left.size(), 2);
        QCOMPARE(left[1][SubscriberRecord::Fio], QStringLiteral("Сидоров С.С."));
        table.remove();
        table.remove();
        QVERIFY(table.isEmpty());
        QVERIFY(table.eof() && table.bof());
        QVERIFY_FAILS_WITH(Kind::Unavailable, table.remove());
    }

    // Closing differs from moving away: the pending edit is thrown away instead of posted. After
    // it the dataset is inactive and navigation throws Unavailable.
    void closeDiscardsPendingEdit()
    {
        Fixture fx;
        const QString file = fx.create(fourRows());
        const auto before = Fixture::rows(file);
        TableDataset table;
        table.setDirectory(file);
        table.open();
        table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Забыто"));
        table.close();
        QCOMPARE(table.state(), State::Inactive);
        QCOMPARE(Fixture::rows(file), before);
        QVERIFY_FAILS_WITH(Kind::Unavailable, table.next());
    }

    // The read that begins an edit fails while another program holds the file: the edit begins
    // on the values shown, so that the keystroke that asked for it is not lost, and the post,
    // which writes only while the row still holds them, stores it, or tells of the other
    // program's change.
    void anEditBegunWhileTheFileIsBusyStartsFromWhatIsShown_data()
    {
        QTest::addColumn<bool>("changedMeanwhile");
        QTest::newRow("unchanged") << false;
        QTest::newRow("changed by the holder") << true;
    }

    // A second SQLite connection plays the other program. It must hold its lock across edit() and
    // release it before post(), or the wrong call would meet the busy file.
    void anEditBegunWhileTheFileIsBusyStartsFromWhatIsShown()
    {
        if (Fixture::onServer())
            QSKIP("a file held by another program");
        QFETCH(bool, changedMeanwhile);
        Fixture fx;
        const QString file =
            fx.create({Fixture::row({"Киев", "A", "x", "Иванов", ""}), Fixture::row({"Львов"})});
        TableDataset table;
        table.setDirectory(file);
        table.open();
        QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Иванов"));
        sqlite3 *holder = nullptr;
        QCOMPARE(sqlite3_open(file.toUtf8().constData(), &holder), SQLITE_OK);
        // Unless the database is in log (WAL) mode, an exclusive transaction keeps other
        // connections from reading as well as writing, so the read that edit() makes cannot
        // succeed.
        QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        // The update belongs to the holder's open transaction and can be seen by others only after
        // the COMMIT below. That is why POSADA still reads x when the edit begins, in both cases.
        if (changedMeanwhile)
            QCOMPARE(sqlite3_exec(holder, "UPDATE RedEzo SET POSADA = 'y' WHERE rowid = 1", nullptr,
                                  nullptr, nullptr),
                     SQLITE_OK);
        table.edit();
        QCOMPARE(table.state(), State::Edit);
        QCOMPARE(table.fieldText(SubscriberRecord::Posada), QStringLiteral("x"));
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петров"));
        QCOMPARE(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(holder);
        if (changedMeanwhile) {
            // The first post compares the row with the x it was begun on, finds y and refuses. It
            // writes nothing, but it brings the stored y into the row on screen, which is what
            // lets the next post succeed.
            QVERIFY_FAILS_WITH(Kind::ChangedByOther, table.post());
            QCOMPARE(table.fieldText(SubscriberRecord::Posada), QStringLiteral("y"));
            QCOMPARE(Fixture::rows(file)[0][SubscriberRecord::Fio], QStringLiteral("Иванов"));
        }
        // The only post in the unchanged case, the second one in the other. Either way just the
        // typed FIO is new: POSADA keeps whatever the table holds, x or y.
        table.post();
        QCOMPARE(table.state(), State::Browse);
        QCOMPARE(Fixture::rows(file)[0],
                 Fixture::row({"Киев", "A", changedMeanwhile ? "y" : "x", "Петров", ""}));
    }

    // Rows read by identity where they stand apart (as a search finds them) come back in the
    // order asked, each with its own values, and a row that is gone as a blank one.
    void scatteredRowsComeBackInTheOrderAsked_data()
    {
        QTest::addColumn<QList<qint64>>("picks"); // places in table order, 1-based; 0: gone
        QTest::newRow("ascending") << QList<qint64>{1, 40, 77, 200};
        QTest::newRow("ascending, one gone") << QList<qint64>{3, 0, 150};
        QTest::newRow("descending") << QList<qint64>{200, 77, 1};
        QTest::newRow("one") << QList<qint64>{99};
    }

    // Works on the storage layer without a dataset: identities are loaded into an index, some are
    // picked out, and the block read for them must answer each one at the same place in the list.
    void scatteredRowsComeBackInTheOrderAsked()
    {
        QFETCH(QList<qint64>, picks);
        Fixture fx;
        QList<FixtureRow> rows;
        for (int i = 1; i <= 200; ++i)
            rows << FixtureRow{QStringLiteral("Город %1").arg(i),
                               QString(),
                               QString(),
                               QStringLiteral("Абонент %1").arg(i),
                               QString(),
                               QString(),
                               QString(),
                               QString()};
        const QString dir = fx.create(rows);
        const auto storage = StorageFactory::create(DirectoryLocation::fromArgument(dir));
        // The session has to be open before anything is read through the storage. Reading needs no
        // more than read-only access.
        storage->session().open(StorageSession::Access::ReadOnly);
        RowIndex index;
        storage->reads().loadIdentities(index);
        std::vector<qint64> ids;
        // An identity that belongs to no row, made by going 1000 beyond the last one loaded. It
        // stands in for a row that was deleted after its identity was read.
        const qint64 gone = index.at(index.count() - 1) + 1000;
        // Picks are counted from 1 and the index from 0, so pick 40 takes index.at(39), the row
        // named "Абонент 40". With picks 3, 0, 150 the block must hold three rows with the middle
        // one blank, not two rows closed up.
        for (const qint64 pick : std::as_const(picks))
            ids.push_back(pick == 0 ? gone : index.at(int(pick) - 1));
        RowBlock block(SubscriberRecord::ColumnCount);
        storage->reads().readRows(ids.data(), int(ids.size()), block);
        QCOMPARE(block.rowCount(), int(ids.size()));
        for (int r = 0; r < block.rowCount(); ++r) {
            const qint64 pick = picks[r];
            QCOMPARE(block.text(r, SubscriberRecord::Fio),
                     pick == 0 ? QString() : QStringLiteral("Абонент %1").arg(pick));
            QCOMPARE(block.text(r, SubscriberRecord::Sity),
                     pick == 0 ? QString() : QStringLiteral("Город %1").arg(pick));
        }
    }

    // SQLite does not enforce the length in a VARCHAR declaration, so a file may hold longer text,
    // with line breaks and tabs in it. Such a value must be shown whole and must not be cut or
    // altered when only another column is edited.
    void valuesLongerThanWidthSurviveEditOfAnotherColumn()
    {
        if (Fixture::onServer())
            QSKIP("the server holds no value longer than its column");
        Fixture fx;
        const QString longName = QString(45, QChar(u'Щ')) + QStringLiteral("\nвторая строка\t");
        const QString file = fx.create({Fixture::row({"Киев", "A", "B", nullptr})});
        // The long name is put in by plain SQL after the table is made, so it gets there without
        // going through the dataset's own writing.
        Fixture::exec(file, QStringLiteral("UPDATE RedEzo SET FIO = '%1'").arg(longName));
        TableDataset table;
        table.setDirectory(file);
        table.open();
        QCOMPARE(fio(table), longName);
        table.edit();
        table.setFieldText(SubscriberRecord::Intel, QStringLiteral("12345"));
        table.post();
        QCOMPARE(Fixture::rows(file)[0][SubscriberRecord::Fio], longName);
        QCOMPARE(Fixture::rows(file)[0][SubscriberRecord::Intel], QStringLiteral("12345"));
    }

    // Columns of the table's own besides the eight are shown nowhere and left as they are.
    void extraColumnsAreLeftAlone()
    {
        Fixture fx;
        QString file;
        // The two engines need different SQL to reach the same state: one row whose NOTE and PHOTO
        // differ from their defaults. On the server the columns are added to a finished table, and
        // the UPDATE then replaces the default that filled NOTE.
        if (Fixture::onServer()) {
            file = fx.create({Fixture::row({nullptr, nullptr, nullptr, "Иванов"})});
            Fixture::exec(file, QStringLiteral("ALTER TABLE RedEzo ADD NOTE text DEFAULT 'новая', "
                                               "ADD PHOTO bytea; UPDATE RedEzo SET NOTE = 'своя', "
                                               "PHOTO = '\\x00ff'"));
        } else {
            file = fx.path();
            // NOTE stands in front of SITY on purpose. Code that took columns by their position
            // instead of their name would read the note as the city and shift each later value by
            // one.
            Fixture::exec(file, QStringLiteral("CREATE TABLE RedEzo (NOTE TEXT DEFAULT 'новая', "
                                               "SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB, "
                                               "EMAIL, PHOTO BLOB);"
                                               "INSERT INTO RedEzo (FIO, NOTE, PHOTO) VALUES "
                                               "('Иванов', 'своя', x'00ff')"));
        }
        TableDataset table;
        table.setDirectory(file);
        table.open();
        QCOMPARE(fio(table), QStringLiteral("Иванов"));
        QCOMPARE(table.fieldValue(QStringLiteral("SITY")), QVariant());
        table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петров"));
        table.post();
        table.append();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Сидоров"));
        table.post();
        QCOMPARE(Fixture::rows(file)[0][SubscriberRecord::Fio], QStringLiteral("Петров"));
        QCOMPARE(Fixture::rows(file)[1][SubscriberRecord::Fio], QStringLiteral("Сидоров"));
        // The row's own values stay; the new row takes the table's default.
        const QString photo = Fixture::onServer() ? QStringLiteral("upper(encode(PHOTO, 'hex'))")
                                                  : QStringLiteral("hex(PHOTO)");
        // PHOTO is compared as hex text, so both engines give a string for the bytes 00 FF. For
        // the new row, which has no photo, SQLite's hex() turns NULL into an empty text, while the
        // server's functions pass NULL on; hence the two expected values.
        QCOMPARE(Fixture::select(
                     file, QStringLiteral("SELECT NOTE, %1 FROM RedEzo ORDER BY rowid").arg(photo)),
                 (QList<QStringList>{{"своя", "00FF"},
                                     {"новая", Fixture::onServer() ? QString() : ""}}));
    }

    // A case gives either SQL that builds a database or raw bytes for the file, or neither, which
    // leaves the file missing. A missing file is NotFound; a file that is there but does not hold
    // a usable table is NotDirectory.
    void failsToOpen_data()
    {
        QTest::addColumn<QString>("setupSql");
        QTest::addColumn<QString>("rawBytes");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("missing file") << QString() << QString() << Kind::NotFound;
        QTest::newRow("not a database") << QString() << "hello, this is text" << Kind::NotDirectory;
        QTest::newRow("no table") << "CREATE TABLE other (a)" << QString() << Kind::NotDirectory;
        QTest::newRow("column missing")
            << "CREATE TABLE RedEzo (SITY VARCHAR(20), VIDDIL VARCHAR(70), POSADA VARCHAR(70), "
               "FIO VARCHAR(30), SITYTEL VARCHAR(15), INTEL VARCHAR(5), KORKAB VARCHAR(25))"
            << QString() << Kind::NotDirectory;
        // A view can offer all eight columns and still has no rowid of its own by which a row
        // could be found again for writing.
        QTest::newRow("view")
            << "CREATE TABLE t (SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL);"
               "CREATE VIEW RedEzo AS SELECT * FROM t"
            << QString() << Kind::NotDirectory;
        // Rows are known by their rowid: none, or a column hiding it, would misplace edits.
        QTest::newRow("without rowid")
            << "CREATE TABLE RedEzo (SITY, VIDDIL, POSADA, FIO PRIMARY KEY, SITYTEL, INTEL, "
               "KORKAB, EMAIL) WITHOUT ROWID"
            << QString() << Kind::NotDirectory;
        // SQLite compares column names without regard to case, so RowId takes over the name rowid,
        // and a query for it would return this text column instead of the row's number.
        QTest::newRow("a column named rowid")
            << "CREATE TABLE RedEzo (SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL, "
               "RowId TEXT)"
            << QString() << Kind::NotDirectory;
        // INTEGER PRIMARY KEY makes a column another name for the row's number only when it is the
        // whole key. As one part of a key of two it is an ordinary column that hides the number.
        QTest::newRow("a column named rowid in a key of two")
            << "CREATE TABLE RedEzo (SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL, "
               "rowid INTEGER, PRIMARY KEY (rowid, FIO))"
            << QString() << Kind::NotDirectory;
    }

    // A column named rowid that is the row's number itself hides nothing.
    void aRowidColumnThatIsTheRowNumberOpens()
    {
        if (Fixture::onServer())
            QSKIP("a file's own schema");
        Fixture fx;
        const QString file = fx.path();
        Fixture::exec(file,
                      QStringLiteral(
                          "CREATE TABLE RedEzo (rowid INTEGER PRIMARY KEY, SITY, VIDDIL, "
                          "POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL);"
                          "INSERT INTO RedEzo (rowid, FIO) VALUES (7, 'Седьмой'), (9, 'Девятый')"));
        TableDataset table;
        table.setDirectory(file);
        table.open();
        QCOMPARE(table.recordCount(), 2);
        table.last();
        table.remove();
        QCOMPARE(Fixture::rows(file).size(), 1);
        QCOMPARE(Fixture::rows(file)[0][SubscriberRecord::Fio], QStringLiteral("Седьмой"));
    }

    // A failed open must leave no trace. The dataset stays inactive, an existing file keeps its
    // bytes, and a missing one is not created.
    void failsToOpen()
    {
        if (Fixture::onServer())
            QSKIP("a file's own faults; the server's failures to open are in tst_server");
        QFETCH(QString, setupSql);
        QFETCH(QString, rawBytes);
        QFETCH(Kind, kind);
        Fixture fx;
        const QString file = fx.path();
        if (!setupSql.isEmpty())
            Fixture::exec(file, setupSql);
        if (!rawBytes.isEmpty()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(rawBytes.toUtf8());
        }
        // The file's content before the attempt, or a null array if there is no file. The null is
        // what selects the branch at the end that checks that none has appeared.
        const QByteArray before = QFile::exists(file) ? [&] {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }()
                                                      : QByteArray();
        TableDataset table;
        table.setDirectory(file);
        QVERIFY_FAILS_WITH(kind, table.open());
        QCOMPARE(table.state(), State::Inactive);
        // After a failed open the dataset behaves as one that was never opened, rather than as an
        // empty table: navigation throws.
        QVERIFY_FAILS_WITH(Kind::Unavailable, table.first());
        if (before.isNull()) {
            QVERIFY(!QFile::exists(file)); // no file left behind
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
    }

    // A file the engine can open for reading only opens read-only: nothing may be typed, and
    // nothing is tried. Reading goes on.
    void writeProtectedFileOpensReadOnly_data()
    {
        QTest::addColumn<bool>("logInProtectedFolder");
        QTest::newRow("protected file") << false;
        QTest::newRow("log-mode file in a protected folder") << true;
    }

    // Refusal comes at the first attempt to change something, before any typing, and the dataset
    // stays in Browse. The two cases reach the same state by protecting different things, the file
    // itself or the folder around it.
    void writeProtectedFileOpensReadOnly()
    {
        if (Fixture::onServer())
            QSKIP("a file's own protection; the server's rights are in tst_server");
        QFETCH(bool, logInProtectedFolder);
        Fixture fx;
        const QString file = fx.create(fourRows());
        // The log mode is recorded in the database file and lasts after this connection closes.
        // SQLite keeps the log and its shared index in files beside the database, so a folder that
        // takes no new files stands in the way even when the database file itself is writable.
        if (logInProtectedFolder)
            Fixture::exec(file, QStringLiteral("PRAGMA journal_mode = WAL"));
        // Has to be read before the protection is set, because in the log-mode case the fixture
        // cannot read the file afterwards.
        const auto before = Fixture::rows(file);
        if (!fx.protect(logInProtectedFolder ? fx.dir() : file))
            QSKIP("cannot write-protect files here");
        TableDataset table;
        table.setDirectory(file);
        table.open();
        QVERIFY(!table.canModify());
        QVERIFY_FAILS_WITH(Kind::ReadOnly, table.edit());
        QVERIFY_FAILS_WITH(Kind::ReadOnly, table.append());
        QVERIFY_FAILS_WITH(Kind::ReadOnly, table.remove());
        QCOMPARE(table.state(), State::Browse);
        table.last();
        QCOMPARE(fio(table), QStringLiteral("Коваль К.К."));
        if (!logInProtectedFolder) // the fixture cannot read that one where it stands
            QCOMPARE(Fixture::rows(file), before);
    }

    // A folder that takes no journal leaves the file writable to the engine until it writes:
    // the post is refused then, and what was typed stays.
    void fileInProtectedFolderRefusesPostAndKeepsTypedValues()
    {
        if (Fixture::onServer())
            QSKIP("a file's own protection; the server's rights are in tst_server");
        Fixture fx;
        const QString file = fx.create(fourRows());
        const auto before = Fixture::rows(file);
        if (!fx.protect(fx.dir()))
            QSKIP("cannot write-protect files here");
        TableDataset table;
        table.setDirectory(file);
        table.open();
        QCOMPARE(fio(table), QStringLiteral("Иванов И.И."));
        table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Не сохранится"));
        // Only the exception's type is checked, not its kind.
        QVERIFY_THROWS_EXCEPTION(DataError, table.post());
        QCOMPARE(table.state(), State::Edit);
        QCOMPARE(fio(table), QStringLiteral("Не сохранится"));
        // A move posts the pending edit first. As that post fails, the move does not happen and
        // the cursor stays on row 0, still in the edit.
        QVERIFY_THROWS_EXCEPTION(DataError, table.next()); // the move is refused as well
        QCOMPARE(table.recNo(), 0);
        QCOMPARE(Fixture::rows(file), before);
    }

    // The same promise as with a protected folder, but with the refusal coming from a rule of the
    // table: a constraint rejects one particular name, the one the test types. The stored row
    // satisfies the rule, so the table opens and can be edited.
    void refusedPostKeepsTypedValues()
    {
        // Works as root too: the engine refuses the write through a constraint of the table.
        Fixture fx;
        QString file;
        if (Fixture::onServer()) {
            file = fx.create({Fixture::row({nullptr, nullptr, nullptr, "Иванов И.И."})});
            Fixture::exec(file,
                          QStringLiteral("ALTER TABLE RedEzo ADD CONSTRAINT "
                                         "changes_are_locked CHECK (FIO <> 'Не сохранится')"));
        } else {
            file = fx.path();
            Fixture::exec(file,
                          QStringLiteral("CREATE TABLE RedEzo (SITY, VIDDIL, POSADA, FIO, "
                                         "SITYTEL, INTEL, KORKAB, EMAIL, CONSTRAINT "
                                         "changes_are_locked CHECK (FIO <> 'Не сохранится'))"));
            Fixture::exec(file, QStringLiteral("INSERT INTO RedEzo (FIO) VALUES ('Иванов И.И.')"));
        }
        const auto before = Fixture::rows(file);
        TableDataset table;
        table.setDirectory(file);
        table.open();
        table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Не сохранится"));
        QString message;
        // The constraint's name is found only in the engine's message, so seeing it in the error
        // text proves that the message was passed on and not replaced by a general one.
        QVERIFY_FAILS_WITH_TEXT(Kind::Engine, table.post(), message);
        // The engine's own words reach the user.
        QVERIFY2(message.contains(QStringLiteral("changes_are_locked")), qPrintable(message));
        QCOMPARE(table.state(), State::Edit);
        QCOMPARE(fio(table), QStringLiteral("Не сохранится"));
        QCOMPARE(Fixture::rows(file), before);
    }

    // Two conflicts in turn, a changed row and then a deleted one. In both the first post is
    // refused and the second goes through, because the refusal has told the user what happened.
    void conflictWithAnotherWriterIsReported()
    {
        Fixture fx;
        const QString file = fx.create(fourRows());
        TableDataset table;
        table.setDirectory(file);
        table.open();
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("мой"));
        Fixture::exec(file, QStringLiteral("UPDATE RedEzo SET FIO = 'чужой' WHERE rowid = 1"));
        // The other program changed FIO and the user typed KORKAB, yet the post is refused: the
        // whole row is compared with what was shown, not just the column being written.
        QVERIFY_FAILS_WITH(Kind::ChangedByOther, table.post());
        QCOMPARE(table.state(), State::Edit);
        QCOMPARE(table.fieldValue(QStringLiteral("KORKAB")).toString(), QStringLiteral("мой"));
        QCOMPARE(Fixture::rows(file)[0][SubscriberRecord::Korkab], QStringLiteral("12"));
        // Posting again knowingly keps the user's edit; the other column is not overwritten.
        table.post();
        QCOMPARE(Fixture::rows(file)[0][SubscriberRecord::Korkab], QStringLiteral("мой"));
        QCOMPARE(Fixture::rows(file)[0][SubscriberRecord::Fio], QStringLiteral("чужой"));

        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("снова"));
        Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE rowid = 1"));
        // The row to update is gone, so there is nothing to compare or write. The typed values are
        // kept all the same, which lets the next post store them.
        QVERIFY_FAILS_WITH(Kind::DeletedByOther, table.post());
        table.post(); // stores it as a new row
        QCOMPARE(Fixture::rows(file).last()[SubscriberRecord::Korkab], QStringLiteral("снова"));
    }

    // After a conflict the row on screen is the row as stored now, with the typed values kept,
    // so that a second post never writes onto a subscriber the user has not seen.
    void conflictShowsTheStoredRow_data()
    {
        QTest::addColumn<QString>("otherUser");
        QTest::addColumn<bool>("reusesIdentity");
        QTest::addColumn<QString>("nowFio");
        QTest::addColumn<QString>("nowKorkab");
        QTest::addColumn<QString>("nowSity");
        QTest::addColumn<bool>("namesTheNewcomer");
        QTest::newRow("another column changed")
            << "UPDATE RedEzo SET KORKAB = '16' WHERE rowid = 4" << false << "Коваль К.К."
            << "16"
            << "Одесса" << false;
        QTest::newRow("another subscriber in the row")
            << "UPDATE RedEzo SET FIO = 'Новичок Н.Н.', KORKAB = '99', SITY = NULL WHERE rowid = 4"
            << false << "Новичок Н.Н."
            << "99" << QString() << true;
        // The last row's rowid is the highest, which the engine hands to the next new row.
        QTest::newRow("a newcomer takes its rowid")
            << "DELETE FROM RedEzo WHERE rowid = 4;"
               "INSERT INTO RedEzo (FIO, KORKAB) VALUES ('Новичок Н.Н.', '99')"
            << true << "Новичок Н.Н."
            << "99" << QString() << true;
    }

    // The first post is refused and refreshes the row: columns the user did not touch take their
    // stored values, while the typed EMAIL stays. The expected FIO, KORKAB and SITY of each case
    // are what the other user's SQL leaves in row 4.
    void conflictShowsTheStoredRow()
    {
        QFETCH(QString, otherUser);
        QFETCH(bool, reusesIdentity);
        QFETCH(QString, nowFio);
        QFETCH(QString, nowKorkab);
        QFETCH(QString, nowSity);
        QFETCH(bool, namesTheNewcomer);
        if (reusesIdentity && Fixture::onServer())
            QSKIP("the server never hands an identity out twice");
        Fixture fx;
        const QString file = fx.create(fourRows());
        TableDataset table;
        table.setDirectory(file);
        table.open();
        table.last();
        table.edit();
        table.setFieldText(SubscriberRecord::Email, QStringLiteral("новый@x"));
        Fixture::exec(file, otherUser);
        // Attached after the typing, so only the refused post can fill it. Without rowChanged a
        // view would go on painting the old values although the dataset already holds the new
        // ones.
        QSignalSpy changed(&table, &Dataset::rowChanged);
        QString message;
        QVERIFY_FAILS_WITH_TEXT(Kind::ChangedByOther, table.post(), message);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(table.state(), State::Edit);
        QCOMPARE(fio(table), nowFio);
        QCOMPARE(table.fieldValue(QStringLiteral("KORKAB")).toString(), nowKorkab);
        QCOMPARE(table.fieldText(SubscriberRecord::Sity), nowSity);
        QCOMPARE(table.fieldValue(QStringLiteral("EMAIL")).toString(), QStringLiteral("новый@x"));
        // When the name in the row has changed, the message gives both, the one that was shown and
        // the one stored now, so the user can see that the row belongs to someone else. When only
        // another column changed, neither name appears.
        QCOMPARE(message.contains(QStringLiteral("«Новичок Н.Н.»")), namesTheNewcomer);
        QCOMPARE(message.contains(QStringLiteral("«Коваль К.К.»")), namesTheNewcomer);

        // Posting again writes the typed value into the row as shown, and nothing else.
        const auto before = Fixture::rows(file);
        table.post();
        auto expected = before;
        expected.last()[SubscriberRecord::Email] = QStringLiteral("новый@x");
        QCOMPARE(Fixture::rows(file), expected);
    }

    // The engine reads a name that begins with "file:" as a URI, "file:Redezo.db" as Redezo.db.
    void aFileNameIsNeverAUri()
    {
        if (Fixture::onServer())
            QSKIP("a file name");
        Fixture fx;
        fx.create(fourRows());
        fx.create({fourRows().first()}, QStringLiteral("file:Redezo.db"));
        // The name is given without a folder, since a path in front of it would hide the "file:"
        // at its start. It is therefore looked up in the working directory, which has to be the
        // fixture's folder before open().
        WorkingDirectory cwd(fx.dir());
        TableDataset table;
        table.setDirectory(QStringLiteral("file:Redezo.db"));
        table.open();
        QCOMPARE(table.recordCount(), 1);
        table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Записан"));
        table.post();
        QCOMPARE(Fixture::rows(fx.path(QStringLiteral("file:Redezo.db")))[0][SubscriberRecord::Fio],
                 QStringLiteral("Записан"));
        QCOMPARE(Fixture::rows(fx.path()).size(), 4);
        QCOMPARE(Fixture::rows(fx.path())[0][SubscriberRecord::Fio], QStringLiteral("Иванов И.И."));
    }

    // rowsShownAfter is what the dataset should show after the refused removal: still 4 where the
    // row exists in some form, 3 where it is gone.
    void deleteOfARowNoLongerAsShownDeletesNothing_data()
    {
        QTest::addColumn<QString>("otherUser");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("rowsShownAfter");
        // The last row's rowid is the highest, which the engine hands to the next new row.
        QTest::newRow("a newcomer takes its rowid")
            << "DELETE FROM RedEzo WHERE rowid = 4;"
               "INSERT INTO RedEzo (FIO, KORKAB) VALUES ('Новичок', '99')"
            << Kind::ChangedByOther << 4;
        QTest::newRow("changed in place")
            << "UPDATE RedEzo SET KORKAB = '16' WHERE rowid = 4" << Kind::ChangedByOther << 4;
        // Row 4 was shown with d@x. A value that has become blank must count as a difference too,
        // although in SQL a comparison with NULL is neither true nor false and needs its own
        // handling.
        QTest::newRow("a blank set where it was shown")
            << "UPDATE RedEzo SET EMAIL = NULL" << Kind::ChangedByOther << 4;
        QTest::newRow("deleted") << "DELETE FROM RedEzo WHERE rowid = 4" << Kind::DeletedByOther
                                 << 3;
    }

    // Removal makes the same check as a post: the stored row must still be the one on screen.
    // Otherwise a user could delete a subscriber who came to stand in the row after it was read.
    void deleteOfARowNoLongerAsShownDeletesNothing()
    {
        if (Fixture::onServer())
            QSKIP("the other user's statements name SQLite's rowid");
        QFETCH(QString, otherUser);
        QFETCH(Kind, kind);
        QFETCH(int, rowsShownAfter);
        Fixture fx;
        const QString file = fx.create(fourRows());
        TableDataset table;
        table.setFileName(file);
        table.open();
        table.last();
        QCOMPARE(fio(table), QStringLiteral("Коваль К.К."));
        Fixture::exec(file, otherUser);
        // Read after the other user's change, so the comparison that follows shows that remove()
        // itself deleted nothing.
        const auto before = Fixture::rows(file);
        QSignalSpy removed(&table, &Dataset::rowRemoved);
        QVERIFY_FAILS_WITH(kind, table.remove());
        QCOMPARE(Fixture::rows(file), before);
        QCOMPARE(table.recordCount(), rowsShownAfter);
        // A row that the other user deleted leaves the view even though remove() throws, and views
        // must be told: 4 - 3 = 1 signal. In the other cases the row stays, so there is none.
        QCOMPARE(removed.size(), 4 - rowsShownAfter);
        QCOMPARE(table.state(), State::Browse);
        if (kind == Kind::ChangedByOther) {
            // The row now shows what it holds, and deleting it again deletes that.
            QCOMPARE(fio(table), before.last()[SubscriberRecord::Fio]);
            table.remove();
            QCOMPARE(Fixture::rows(file), before.mid(0, 3));
        }
    }

    // Reads 858 rows forwards, backwards and at random places, and compares them with the table as
    // the fixture reads it.
    void bigTableReadsByPages()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        // VIDDIL holds the row's number less one, so a row's value tells which rowid it was stored
        // under and any misplaced row can be recognised.
        for (int i = 0; i < 1000; ++i)
            rows << Fixture::row({"C", QByteArray::number(i).constData()});
        const QString file = fx.create(rows);
        // Gaps in the rowids make the index a list instead of a range.
        Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE rowid % 7 = 0"));
        TableDataset table;
        table.setDirectory(file);
        table.open();
        // Of rowids 1 to 1000, the 142 multiples of 7 up to 994 are deleted, which leaves 858.
        QCOMPARE(table.recordCount(), 1000 - 142);
        int count = 0;
        int previous = -1;
        for (table.first(); !table.eof(); table.next()) {
            const int value = table.fieldValue(QStringLiteral("VIDDIL")).toInt();
            // Values must rise, which rules out repeated or swapped rows, and value + 1 is the
            // rowid, which must not be one of those deleted. Together with the count of 858 this
            // means that no row was skipped.
            QVERIFY(value > previous && (value + 1) % 7 != 0);
            previous = value;
            ++count;
        }
        QCOMPARE(count, 858);
        // Each run of seven rowids keeps six. Index 500 is 83 full runs (498 rows, rowids up to
        // 581) and then the third row after them, rowid 584, whose value is 583.
        QCOMPARE(table.displayText(500, SubscriberRecord::Viddil), QStringLiteral("583"));

        // Backwards, and at random places, every row reads as the file holds it.
        const QList<FixtureRow> expected = Fixture::rows(file);
        for (table.last(); !table.bof(); table.prior())
            QCOMPARE(table.fieldText(SubscriberRecord::Viddil),
                     expected[table.recNo()][SubscriberRecord::Viddil]);
        QCOMPARE(table.recNo(), 0);
        // A fixed seed gives the same 2000 places on each run, so a failure can be repeated.
        // displayText() reads a row by its index without moving the cursor there.
        QRandomGenerator random(7);
        for (int i = 0; i < 2000; ++i) {
            const int row = int(random.bounded(quint32(expected.size())));
            QCOMPARE(table.displayText(row, SubscriberRecord::Viddil),
                     expected[row][SubscriberRecord::Viddil]);
        }
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// after the class because a Q_OBJECT class defined in a .cpp file needs its generated code
// compiled in the same place.
QTEST_GUILESS_MAIN(TestTableDataset)
#include "tst_tabledataset.moc"
