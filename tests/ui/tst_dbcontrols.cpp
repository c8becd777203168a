/*
 * Checks the data-bound controls as a set: two edits, a navigator and two grids share one
 * DataSource, and a test acts on one of them, then reads the effect in the others, in the dataset
 * and in the file. A key or click changes the dataset's state from Browse to Edit or Insert, a
 * post writes the row, and Fixture::rows reads it back from the file. The source shows either the
 * editable table or the read-only search result; search() and ShowAllRecords switch between them.
 * Each test builds its own Controls over a newly created file, so the tests do not depend on their
 * order. Tests that need real focus or painting call show() first.
 */
#include "Fixture.h"
#include "ModalBoxes.h"
#include "Typing.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"
#include "dbcontrols/DBEdit.h"
#include "dbcontrols/DBGrid.h"
#include "dbcontrols/DBNavigator.h"
#include "dbcontrols/DatasetModel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using R = SubscriberRecord;
using State = Dataset::State;
using B = DBNavigator::Button;

namespace {

// The tests count on these rows and their order, numbered from 0. Rows 0 and 3 are in "Кадры", so
// a search for it finds two. Row 4 has a null post, which must show as empty, and rows 1 and 4 are
// given no e-mail.
QList<FixtureRow> fiveRows()
{
    return {
        Fixture::row(
            {"Киев", "Кадры", "Начальник", "Иваненко И.И.", "2341001", "101", "12", "a@x"}),
        Fixture::row({"Киев", "Бухгалтерия", "Бухгалтер", "Петренко М.П.", "2341002", "102", "14"}),
        Fixture::row(
            {"Львов", "Сбыт", "Менеджер", "Сидоренко О.С.", "2451103", "203", "21", "c@x"}),
        Fixture::row({"Одесса", "Кадры", "Инженер", "Коваль А.В.", "7111204", "304", "305", "d@x"}),
        Fixture::row({"Киев", "Канцелярия", nullptr, "Шевчук О.Н.", "2341005", "105", "3"}),
    };
}

// The table, the search result and the binding, with a set of controls bound to it in a window.
struct Controls
{
    // Both datasets are given the same file, but the binding starts on the table; the query takes
    // part once a test runs a search.
    explicit Controls(const QList<FixtureRow> &rows = fiveRows())
    {
        file = fx.create(rows);
        table.setFileName(file);
        query.setFileName(file);
        model = new DatasetModel(&source, &host);
        fio = new DBEdit(&source, R::Fio, &host);
        intel = new DBEdit(&source, R::Intel, &host);
        fio->setGeometry(0, 0, 200, 21);
        intel->setGeometry(0, 25, 200, 21);
        navigator = new DBNavigator(&source, &host);
        navigator->setGeometry(0, 50, 240, 25);
        grid1 = new DBGrid(model,
                           {{R::Sity, 40, 0, Qt::AlignLeft},
                            {R::Viddil, 90, 0, Qt::AlignLeft},
                            {R::Posada, 90, 0, Qt::AlignLeft},
                            {R::Fio, 120, 0, Qt::AlignLeft}},
                           &host);
        // INTEL has -1 in place of a width. gridRowChosenMovesTheCursorForEveryControl expects
        // that column to be at least as wide as its heading asks for.
        grid2 = new DBGrid(model,
                           {{R::Sitytel, 60, 0, Qt::AlignHCenter},
                            {R::Intel, -1, 0, Qt::AlignHCenter},
                            {R::Korkab, 80, 0, Qt::AlignLeft},
                            {R::Email, 120, 0, Qt::AlignLeft}},
                           &host);
        grid1->setGeometry(0, 80, 400, 150);
        grid2->setGeometry(0, 240, 400, 150);
        elsewhere = new QLineEdit(&host); // a control bound to nothing
        elsewhere->setGeometry(0, 400, 200, 21);
        host.resize(420, 430);
        // Comes last, when every control is already attached to the source, so what the controls
        // show has reached them through the binding.
        ShowAllRecords(source, table);
    }

    // Shows the window and makes it active, so that focus and key handling are real.
    bool show()
    {
        host.show();
        host.activateWindow();
        return QTest::qWaitForWindowActive(&host);
    }

    // QAbstractButton::click() does nothing on a disabled button, so a wrongly disabled one shows
    // up as a missing effect in the checks that follow.
    void click(B which) { navigator->button(which)->click(); }

    // Reads the file and not the dataset, so a change that is typed but not yet posted is not seen
    // here.
    QString fileFio(int row) const { return Fixture::rows(file).at(row).at(R::Fio); }

    // An empty value leaves the search with no criterion. The exception that follows passes
    // through to the caller, and the tests of a refused search wait for it.
    void search(const QString &city)
    {
        SearchCriteria criteria;
        criteria.texts[0] = city; // VIDDIL
        const SearchStatement statement = BuildSearchStatement(criteria);
        RunSearch(source, query, statement.text, statement.values);
    }

    // The order of the members matters, as they are destroyed from the last to the first. The
    // window goes before the source and the datasets, and takes the controls and the model, its
    // children, with it; the fixture goes last, after everything that uses its file.
    Fixture fx;
    QString file;
    TableDataset table;
    QueryDataset query;
    DataSource source;
    QWidget host;
    DatasetModel *model = nullptr;
    DBEdit *fio = nullptr;
    DBEdit *intel = nullptr;
    DBNavigator *navigator = nullptr;
    DBGrid *grid1 = nullptr;
    DBGrid *grid2 = nullptr;
    QLineEdit *elsewhere = nullptr;
};

// Gives one digit for each button in the order of the enumeration, 1 for enabled. On the last row
// of the table the result is "1100111001": First and Prior on, Next and Last off, then Insert,
// Delete and Edit on, Post and Cancel off, Refresh on.
QString enabledButtons(const DBNavigator &navigator)
{
    QString bits;
    for (int i = 0; i < DBNavigator::ButtonCount; ++i)
        bits += navigator.button(B(i))->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return bits;
}

// The file's change counter, which every write to the file moves on.
quint32 writeCount(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The counter is the four bytes at offset 24 of an SQLite file's header, so 28 bytes are
    // enough. A file that cannot be opened or is shorter gives 0.
    const QByteArray header = f.read(28);
    if (header.size() < 28)
        return 0;
    // The highest byte comes first: 00 00 01 02 gives 258. The cast to quint8 comes before the
    // widening because char may be signed, and a byte of 80 or more would then fill the upper bits
    // with ones.
    return quint32(quint8(header[24])) << 24 | quint32(quint8(header[25])) << 16 |
           quint32(quint8(header[26])) << 8 | quint32(quint8(header[27]));
}

// The grid's cell of a field in a row: a grid's model holds only the columns it shows.
QModelIndex cell(const DBGrid *grid, int row, int field)
{
    for (int column = 0; column < grid->model()->columnCount(); ++column)
        if (grid->field(column) == field)
            return grid->model()->index(row, column);
    // An invalid index means that the grid does not show the field; a test below uses this to
    // prove that a column is absent.
    return {};
}

// The point is in the coordinates of the viewport, so a click at it must be sent to
// grid->viewport() and not to the grid itself.
QPoint cellCentre(DBGrid *grid, int row, int field)
{
    return grid->visualRect(cell(grid, row, field)).center();
}

} // namespace

class TestDBControls final : public QObject
{
    Q_OBJECT

private slots:
    void modelFollowsEveryChangeOfTheBinding()
    {
        Controls c;
        // The tester listens to the model's signals and fails the test when they do not agree with
        // its rows and columns. So each change below is checked even where no comparison follows
        // it.
        QAbstractItemModelTester tester(c.model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The lower grid's own model: its four columns of the same rows, through every change.
        QAbstractItemModel *lower = c.grid2->model();
        QAbstractItemModelTester lowerTester(
            lower, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy lowerChanged(lower, &QAbstractItemModel::dataChanged);
        QCOMPARE(lower->columnCount(), 4);
        QCOMPARE(lower->headerData(2, Qt::Horizontal).toString(), R::title(R::Korkab));
        // The lower grid's column 2 is KORKAB, the third in its own list, and not field 2 of the
        // record.
        QCOMPARE(lower->index(4, 2).data().toString(), QStringLiteral("3"));
        QCOMPARE(c.model->rowCount(), 5);
        QCOMPARE(c.model->columnCount(), R::ColumnCount);
        QCOMPARE(c.model->index(2, R::Fio).data().toString(), QStringLiteral("Сидоренко О.С."));
        QCOMPARE(c.model->index(4, R::Posada).data().toString(), QString()); // blank shows empty
        QCOMPARE(c.model->headerData(R::Korkab, Qt::Horizontal).toString(), R::title(R::Korkab));

        QSignalSpy inserted(c.model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(c.model, &QAbstractItemModel::rowsRemoved);
        // A new row goes in front of the current one, so it takes number 1 and the old row 1
        // becomes 2. The mark "*" must therefore stand at 1, and after cancel() the mark "►" of
        // the current row is back there.
        c.table.moveTo(1);
        c.table.insert();
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(c.model->rowCount(), 6);
        QCOMPARE(c.model->headerData(1, Qt::Vertical).toString(), QStringLiteral("*"));
        QCOMPARE(lower->rowCount(), 6);
        QCOMPARE(lower->headerData(1, Qt::Vertical).toString(), QStringLiteral("*"));
        c.table.setFieldText(R::Email, QStringLiteral("new@example.org"));
        QVERIFY(!lowerChanged.isEmpty());
        // The second argument of dataChanged is the bottom right index. Column 3 is the e-mail's
        // place in this grid, so the change was translated from the record's fields to the grid's
        // own columns.
        QCOMPARE(lowerChanged.last().at(1).toModelIndex().column(), 3);
        QCOMPARE(lower->index(1, 3).data().toString(), QStringLiteral("new@example.org"));
        c.table.cancel();
        QCOMPARE(removed.size(), 1);
        QCOMPARE(c.model->rowCount(), 5);
        QCOMPARE(lower->rowCount(), 5);
        QCOMPARE(c.model->headerData(1, Qt::Vertical).toString(), QStringLiteral("►"));

        c.table.append();
        c.table.setFieldText(R::Fio, QStringLiteral("Новый"));
        c.table.post();
        QCOMPARE(c.model->rowCount(), 6);
        QCOMPARE(c.model->index(5, R::Fio).data().toString(), QStringLiteral("Новый"));
        // The first row goes, one of the two in "Кадры". Five rows, one appended and one removed
        // make five again, and refresh() must read the same five.
        c.table.first();
        c.table.remove();
        QCOMPARE(c.model->rowCount(), 5);
        c.table.refresh();
        QCOMPARE(c.model->rowCount(), 5);

        c.search(QStringLiteral("Кадры"));
        QCOMPARE(c.model->rowCount(), 1); // the first "Кадры" row was deleted above
        QCOMPARE(lower->rowCount(), 1);
        // The views allow editing by this flag, so a search result must not carry it.
        QVERIFY(!(c.model->flags(c.model->index(0, 0)) & Qt::ItemIsEditable));
        c.table.close();
        // No criterion: the engine refuses, and the result stays closed.
        QVERIFY_THROWS_EXCEPTION(DataError, c.search(QString()));
        QCOMPARE(c.model->rowCount(), 0);
    }

    void navigatorEnabling_data()
    {
        QTest::addColumn<QString>("state");
        // first, prior, next, last, insert, delete, edit, post, cancel, refresh
        QTest::addColumn<QString>("enabled");
        QTest::newRow("table, first row") << "first"
                                          << "0011111001";
        QTest::newRow("table, middle row") << "middle"
                                           << "1111111001";
        QTest::newRow("table, last row") << "last"
                                         << "1100111001";
        // The cursor is still on the first row, so First and Prior stay off. Edit goes off, as the
        // row is already being edited, and Post and Cancel come on.
        QTest::newRow("editing") << "edit"
                                 << "0011110111";
        // The new row stands in front of the first one, yet First and Prior are on here, unlike in
        // the editing case.
        QTest::newRow("inserting") << "insert"
                                   << "1111110111";
        // There is nothing to move to or to delete, but Insert, Edit and Refresh stay on.
        QTest::newRow("empty table") << "empty"
                                     << "0000101001";
        // The cursor is on the first of two found rows, so it can only go forward. Everything that
        // changes a row is off, and so is Refresh.
        QTest::newRow("search result") << "result"
                                       << "0011000000";
        QTest::newRow("empty search result") << "no match"
                                             << "0000000000";
        QTest::newRow("failed search") << "failed"
                                       << "0000000000";
        QTest::newRow("closed table") << "closed"
                                      << "0000000000";
    }

    void navigatorEnabling()
    {
        QFETCH(QString, state);
        QFETCH(QString, enabled);
        Controls c(state == QLatin1String("empty") ? QList<FixtureRow>{} : fiveRows());
        // The states "first" and "empty" match no branch, because the newly built controls already
        // stand there.
        if (state == QLatin1String("middle"))
            c.table.next();
        else if (state == QLatin1String("last"))
            c.table.last();
        else if (state == QLatin1String("edit"))
            c.table.edit();
        else if (state == QLatin1String("insert"))
            c.table.insert();
        else if (state == QLatin1String("result"))
            c.search(QStringLiteral("Кадры"));
        else if (state == QLatin1String("no match"))
            c.search(QStringLiteral("Нет такого"));
        else if (state == QLatin1String("failed"))
            QVERIFY_THROWS_EXCEPTION(std::exception, c.search(QString()));
        else if (state == QLatin1String("closed"))
            c.table.close();
        QCOMPARE(enabledButtons(*c.navigator), enabled);
    }

    void navigatorButtonsAct()
    {
        Controls c;
        c.click(B::Last);
        QCOMPARE(c.table.recNo(), 4);
        c.click(B::Prior);
        QCOMPARE(c.table.recNo(), 3);
        c.click(B::First);
        QCOMPARE(c.table.recNo(), 0);
        c.click(B::Next);
        QCOMPARE(c.fio->text(), QStringLiteral("Петренко М.П."));
        c.click(B::Insert);
        QCOMPARE(c.table.state(), State::Insert);
        QCOMPARE(c.table.recNo(), 1); // in front of the current row
        QCOMPARE(c.fio->text(), QString());
        c.click(B::Cancel);
        QCOMPARE(c.table.rowCount(), 5);
        QCOMPARE(c.fio->text(), QStringLiteral("Петренко М.П."));
        c.click(B::Edit);
        QCOMPARE(c.table.state(), State::Edit);
        // The value goes straight into the dataset, so the Post button alone has to bring it to
        // the file.
        c.table.setFieldText(R::Korkab, QStringLiteral("99"));
        c.click(B::Post);
        QCOMPARE(c.table.state(), State::Browse);
        QCOMPARE(Fixture::rows(c.file).at(1).at(R::Korkab), QStringLiteral("99"));
        // This row is written past the dataset, which has no part in it; the sixth row must come
        // in with Refresh.
        Fixture::exec(c.file, QStringLiteral("INSERT INTO RedEzo (FIO) VALUES ('Извне')"));
        c.click(B::Refresh);
        QCOMPARE(c.table.rowCount(), 6);
    }

    void deleteAsksFirst()
    {
        Controls c;
        c.table.moveTo(2);
        ModalBoxes boxes(QMessageBox::Cancel);
        c.click(B::Delete);
        QCOMPARE(boxes.boxes().size(), 1);
        const ModalBoxes::Box box = boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("Confirm"));
        QCOMPARE(box.text, QStringLiteral("Delete record?"));
        QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        // With Cancel as the default button, pressing Enter at once keeps the row.
        QCOMPARE(box.defaultButton, QMessageBox::Cancel);
        QCOMPARE(Fixture::rows(c.file).size(), 5); // Cancel keeps the row
        QCOMPARE(c.fio->text(), QStringLiteral("Сидоренко О.С."));

        boxes.setAnswer(QMessageBox::Ok);
        c.click(B::Delete);
        QCOMPARE(Fixture::rows(c.file).size(), 4);
        // The cursor keeps its place, number 2, and the row that followed the deleted one has
        // moved up into it.
        QCOMPARE(c.fio->text(), QStringLiteral("Коваль А.В."));
    }

    void typingStoresIntoTheRowAndMovingPostsIt()
    {
        Controls c;
        QVERIFY(c.show());
        c.fio->setFocus();
        // Puts the text cursor at the end with nothing selected, so the typed text is added to the
        // value and does not replace it.
        c.fio->end(false);
        typeText(c.fio, QStringLiteral(" мл."));
        // The focus has not left the field, so the text reaches the row by typing alone, with no
        // need to confirm it or leave the field.
        QCOMPARE(c.table.state(), State::Edit);
        QCOMPARE(c.table.fieldText(R::Fio), QStringLiteral("Иваненко И.И. мл."));
        QCOMPARE(c.fileFio(0), QStringLiteral("Иваненко И.И.")); // not yet written
        QCOMPARE(enabledButtons(*c.navigator), QStringLiteral("0011110111"));
        // Next first posts the row being edited and then moves; without the post the typed text
        // would be lost.
        c.click(B::Next);
        QCOMPARE(c.table.state(), State::Browse);
        QCOMPARE(c.fileFio(0), QStringLiteral("Иваненко И.И. мл."));
        QCOMPARE(c.fio->text(), QStringLiteral("Петренко М.П."));
        QVERIFY(c.fio->hasFocus()); // the buttons take no focus
    }

    void movingWithoutAChangeLeavesTheRowUntouched()
    {
        Controls c;
        // Taken before anything is shown. The counter also reveals a write that puts the same
        // values back, which a comparison of the rows alone would miss.
        const quint32 writes = writeCount(c.file);
        const auto before = Fixture::rows(c.file);
        QVERIFY(c.show());
        c.fio->setFocus();
        c.click(B::Next);
        c.click(B::Prior);
        QCOMPARE(c.table.state(), State::Browse);
        QCOMPARE(Fixture::rows(c.file), before);
        QCOMPARE(writeCount(c.file), writes);
    }

    void typingStopsAtTheColumnWidth()
    {
        Controls c;
        QVERIFY(c.show());
        c.intel->setFocus();
        c.intel->selectAll();
        typeText(c.intel, QStringLiteral("123456"));
        QCOMPARE(c.intel->text(), QStringLiteral("12345")); // INTEL holds 5 characters
        QCOMPARE(c.table.fieldText(R::Intel), QStringLiteral("12345"));
    }

    void longerStoredValueIsShownWholeAndKept()
    {
        // The stored INTEL has seven characters where typing allows five, as an older or foreign
        // file may have it.
        Controls c({Fixture::row({"Киев", "A", "B", "Старый", "1", "1234567", "1"})});
        QVERIFY(c.show());
        QCOMPARE(c.intel->text(), QStringLiteral("1234567"));
        c.intel->setFocus();
        c.intel->end(false);
        typeText(c.intel, QStringLiteral("8"));
        QCOMPARE(c.intel->text(), QStringLiteral("1234567")); // no longer than it was
        // A refused key must not put the row into editing, or merely moving on afterwards would
        // have a row to post.
        QCOMPARE(c.table.state(), State::Browse);

        c.fio->setFocus();
        c.fio->selectAll();
        typeText(c.fio, QStringLiteral("Новый"));
        c.click(B::Post);
        // Posting another field of the same row must not cut the long value down to five
        // characters.
        const FixtureRow row = Fixture::rows(c.file).at(0);
        QCOMPARE(row.at(R::Fio), QStringLiteral("Новый"));
        QCOMPARE(row.at(R::Intel), QStringLiteral("1234567"));

        // Shortening it is typing too.
        c.intel->setFocus();
        c.intel->end(false);
        // Six characters are still over the limit of five, but a change that makes the value
        // shorter is let through.
        QTest::keyClick(c.intel, Qt::Key_Backspace);
        QCOMPARE(c.table.fieldText(R::Intel), QStringLiteral("123456"));
    }

    void fieldsAreReadOnlyWhileASearchResultIsShown()
    {
        Controls c;
        QVERIFY(c.show());
        QVERIFY(!c.fio->isReadOnly());
        c.search(QStringLiteral("Кадры"));
        QVERIFY(c.fio->isReadOnly());
        QCOMPARE(c.fio->text(), QStringLiteral("Иваненко И.И."));
        c.fio->setFocus();
        typeText(c.fio, QStringLiteral("х"));
        QCOMPARE(c.fio->text(), QStringLiteral("Иваненко И.И."));
        QCOMPARE(c.query.state(), State::Browse);
        // The search finds rows 0 and 3 of the table, so the next record is "Коваль А.В." and not
        // the table's second row.
        c.click(B::Next);
        QCOMPARE(c.fio->text(), QStringLiteral("Коваль А.В."));
        ShowAllRecords(c.source, c.table);
        QVERIFY(!c.fio->isReadOnly());
    }

    void typingIntoAnEmptyTableStartsARow()
    {
        Controls c(QList<FixtureRow>{});
        QVERIFY(c.show());
        c.fio->setFocus();
        // The first key has to start the row, as there is none to edit. That key must not be lost
        // and the later ones must go into the same row, which the whole word in the field shows.
        typeText(c.fio, QStringLiteral("Первый"));
        QCOMPARE(c.table.state(), State::Insert);
        QCOMPARE(c.fio->text(), QStringLiteral("Первый"));
        c.click(B::Post);
        QCOMPARE(Fixture::rows(c.file).size(), 1);
        QCOMPARE(c.fileFio(0), QStringLiteral("Первый"));
    }

    void gridRowChosenMovesTheCursorForEveryControl()
    {
        Controls c;
        QVERIFY(c.show());
        // The click goes to the lower grid alone. The upper grid and the edits can follow only
        // through the dataset's cursor.
        QTest::mouseClick(c.grid2->viewport(), Qt::LeftButton, {},
                          cellCentre(c.grid2, 3, R::Korkab));
        QCOMPARE(c.table.recNo(), 3);
        QCOMPARE(c.fio->text(), QStringLiteral("Коваль А.В."));
        QCOMPARE(c.grid1->currentIndex().row(), 3);
        QCOMPARE(c.grid2->currentIndex().row(), 3);
        c.click(B::First);
        QCOMPARE(c.grid1->currentIndex().row(), 0);
        QCOMPARE(c.grid2->currentIndex().row(), 0);
        // Each grid shows only its own four columns, and its model holds no others.
        QCOMPARE(c.grid1->model()->columnCount(), 4);
        QCOMPARE(c.grid2->model()->columnCount(), 4);
        QVERIFY(cell(c.grid1, 0, R::Fio).isValid());
        QVERIFY(!cell(c.grid1, 0, R::Email).isValid());
        QVERIFY(!cell(c.grid2, 0, R::Fio).isValid());
        QCOMPARE(cell(c.grid2, 3, R::Email).data().toString(), c.model->index(3, R::Email).data());
        const int intel = cell(c.grid2, 0, R::Intel).column();
        QVERIFY(c.grid2->columnWidth(intel) >= c.grid2->horizontalHeader()->sectionSizeHint(intel));
    }

    void gridInsertAndEscape()
    {
        Controls c;
        QVERIFY(c.show());
        c.table.moveTo(2);
        c.grid1->setFocus();
        // The new row takes the number of the current one, so recNo() stays 2 while the count goes
        // from 5 to 6. Escape drops it, and the former row 2 is current again.
        QTest::keyClick(c.grid1, Qt::Key_Insert);
        QCOMPARE(c.table.state(), State::Insert);
        QCOMPARE(c.table.recNo(), 2);
        QCOMPARE(c.model->rowCount(), 6);
        QCOMPARE(c.grid1->currentIndex().row(), 2);
        QTest::keyClick(c.grid1, Qt::Key_Escape);
        QCOMPARE(c.table.state(), State::Browse);
        QCOMPARE(c.model->rowCount(), 5);
        QCOMPARE(c.fio->text(), QStringLiteral("Сидоренко О.С."));
    }

    void downOnTheLastRowAppendsARowDroppedWhenLeftUnchanged()
    {
        Controls c;
        const auto before = Fixture::rows(c.file);
        QVERIFY(c.show());
        c.grid1->setFocus();
        // Rows are counted from 0: the last of five is 4, so Down opens a new row as number 5.
        c.table.last();
        QTest::keyClick(c.grid1, Qt::Key_Down);
        QCOMPARE(c.table.state(), State::Insert);
        QCOMPARE(c.table.recNo(), 5);
        QCOMPARE(c.grid1->currentIndex().row(), 5);
        QTest::keyClick(c.grid1, Qt::Key_Down); // an untouched new row goes no further
        QCOMPARE(c.model->rowCount(), 6);
        // Going up leaves the untouched row, which is dropped instead of being posted as a blank
        // record, and the cursor is back on row 4.
        QTest::keyClick(c.grid1, Qt::Key_Up);
        QCOMPARE(c.table.state(), State::Browse);
        QCOMPARE(c.model->rowCount(), 5);
        QCOMPARE(c.table.recNo(), 4);
        QCOMPARE(Fixture::rows(c.file), before);

        // Into the record panel or the other grid the row goes along, to be filled in there;
        // leaving every control of the binding drops it.
        QTest::keyClick(c.grid1, Qt::Key_Down);
        QCOMPARE(c.model->rowCount(), 6);
        c.fio->setFocus(Qt::TabFocusReason);
        c.grid2->setFocus(Qt::TabFocusReason);
        QCOMPARE(c.table.state(), State::Insert);
        QCOMPARE(c.model->rowCount(), 6);
        c.elsewhere->setFocus(Qt::TabFocusReason);
        QCOMPARE(c.table.state(), State::Browse);
        QCOMPARE(c.model->rowCount(), 5);
        QCOMPARE(Fixture::rows(c.file), before);

        // Escape drops it too.
        c.grid1->setFocus();
        QTest::keyClick(c.grid1, Qt::Key_Down);
        QCOMPARE(c.model->rowCount(), 6);
        QTest::keyClick(c.grid1, Qt::Key_Escape);
        QCOMPARE(c.model->rowCount(), 5);
        QCOMPARE(Fixture::rows(c.file), before);
    }

    // A row started by Insert, in the grid or on the navigator, is never dropped by the focus
    // moving: the user fills it in wherever, even after a look at another control.
    void insertedRowOutlivesFocusMoves()
    {
        Controls c;
        QVERIFY(c.show());
        c.grid1->setFocus();
        c.table.moveTo(2);
        // This row is as untouched as one opened by Down in the test above. What differs is how it
        // was started, so the binding has to tell the two apart and not look at the contents
        // alone.
        QTest::keyClick(c.grid1, Qt::Key_Insert);
        c.elsewhere->setFocus(Qt::TabFocusReason);
        QCOMPARE(c.table.state(), State::Insert);
        c.fio->setFocus(Qt::MouseFocusReason);
        QCOMPARE(c.table.state(), State::Insert);
        QCOMPARE(c.table.recNo(), 2);
        QCOMPARE(c.model->rowCount(), 6);
    }

    void typedCellIsPostedWhenTheRowIsLeft()
    {
        Controls c;
        QVERIFY(c.show());
        c.grid1->setFocus();
        c.table.last();
        QTest::keyClick(c.grid1, Qt::Key_Down); // a new row at the end
        // Moves to the FIO cell of the new row; the current row stays the same, so this must not
        // count as leaving it.
        c.grid1->setCurrentIndex(cell(c.grid1, 5, R::Fio));
        typeText(c.grid1, QStringLiteral("Новенький"));
        QVERIFY(c.grid1->indexWidget(cell(c.grid1, 5, R::Fio))); // typing in the cell
        // The editor inside the cell holds the focus by now, so the key is sent to it and not to
        // the grid. Up must store the typed text, post the row and then move.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(c.table.state(), State::Browse);
        QCOMPARE(Fixture::rows(c.file).size(), 6);
        QCOMPARE(c.fileFio(5), QStringLiteral("Новенький"));
    }

    void escapeRevertsTheCellThenCancelsTheRow()
    {
        Controls c;
        const quint32 writes = writeCount(c.file);
        QVERIFY(c.show());
        c.grid1->setFocus();
        c.grid1->setCurrentIndex(cell(c.grid1, 0, R::Fio));
        typeText(c.grid1, QStringLiteral("Ж"));
        QCOMPARE(c.table.state(), State::Edit); // typing put the row into editing
        // The first Escape belongs to the cell: it closes the editor and brings the old value
        // back, but the row stays in Edit. The second one, sent to the grid, cancels the row.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!c.grid1->indexWidget(cell(c.grid1, 0, R::Fio)));
        QCOMPARE(c.table.state(), State::Edit);
        QCOMPARE(c.table.fieldText(R::Fio), QStringLiteral("Иваненко И.И."));
        QTest::keyClick(c.grid1, Qt::Key_Escape);
        QCOMPARE(c.table.state(), State::Browse);
        // Moving on after the cancel must find nothing to post, and the unchanged counter shows
        // that the file was not written.
        c.click(B::Next);
        QCOMPARE(writeCount(c.file), writes);
    }

    void navigatorWritesTheCellBeingTyped()
    {
        Controls c;
        QVERIFY(c.show());
        c.grid1->setFocus();
        c.grid1->setCurrentIndex(cell(c.grid1, 1, R::Posada));
        typeText(c.grid1, QStringLiteral("Кассир"));
        // The editor in the cell is still open at this moment, so its text has to be stored into
        // the row before the row is posted.
        c.click(B::Post);
        QCOMPARE(Fixture::rows(c.file).at(1).at(R::Posada), QStringLiteral("Кассир"));
    }

    void ctrlDeleteAsksFirst()
    {
        Controls c;
        QVERIFY(c.show());
        c.grid2->setFocus();
        c.table.moveTo(1);
        ModalBoxes boxes(QMessageBox::Cancel);
        QTest::keyClick(c.grid2, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Delete record?")});
        QCOMPARE(Fixture::rows(c.file).size(), 5);
        boxes.setAnswer(QMessageBox::Ok);
        QTest::keyClick(c.grid2, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(Fixture::rows(c.file).size(), 4);
        // The deleted row was number 1, and the former row 2 has taken its place under the cursor.
        QCOMPARE(c.fio->text(), QStringLiteral("Сидоренко О.С."));
    }

    // Another program moves a found row out of the department searched for, after the search
    // read its identity but before the grid showed it. Painting the grid where it stands reads
    // those rows checked against the search: the grid takes the search's result as it is now
    // before it paints anything, so that the row is never painted with its new department nor
    // blank, and no row past the new end is painted; the cursor keeps its place.
    void aGridPaintsOnlyRowsTheSearchFinds_data()
    {
        QTest::addColumn<QString>("name"); // of the row moved out
        QTest::addColumn<int>("top");      // where the grid then stands
        // Only the even numbers are in the department searched for, so a found row stands at half
        // its number: "Ф200" is row 100, within the first few rows shown from 97.
        QTest::newRow("in the middle") << QStringLiteral("Ф200") << 97;
        // "Ф598" is row 299, the very last, so here the result ends one row earlier just where the
        // grid is painting.
        QTest::newRow("the last") << QStringLiteral("Ф598") << 296;
    }

    void aGridPaintsOnlyRowsTheSearchFinds()
    {
        QFETCH(QString, name);
        QFETCH(int, top);
        QList<FixtureRow> rows;
        QStringList expected;
        // The departments alternate, so 300 of the 600 rows are found. The list of expected names
        // leaves out the row to be moved, and its 299 entries thus have the row numbers of the
        // result after the change.
        for (int i = 0; i < 600; ++i) {
            const QByteArray fio = "Ф" + QByteArray::number(i);
            rows << Fixture::row({"Киев", i % 2 ? "Склад" : "Кадры", "x", fio.constData()});
            if (i % 2 == 0 && QString::fromUtf8(fio) != name)
                expected << QString::fromUtf8(fio);
        }
        Controls c(rows);
        QAbstractItemModelTester tester(c.model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester gridTester(c.grid1->model(),
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(c.show());
        // As the search window runs it: by conditions, its rows read as they are shown.
        SearchCriteria criteria;
        criteria.texts[0] = QStringLiteral("Кадры");
        RunSearch(c.source, c.query, BuildSearchStatement(criteria));
        QCOMPARE(c.model->rowCount(), 300);
        // Every identity read, and the rows around 0, 120 and 299; not those around top.
        c.query.last();
        c.query.moveTo(120);
        // Row 120 is number 240 among the even ones, by the same halving.
        QCOMPARE(c.fio->text(), QStringLiteral("Ф240"));
        // Lets the events already queued, such as pending paints, run before the file changes.
        QCoreApplication::processEvents();

        // The change goes to the file past the binding, so no signal tells the model or the grid
        // about it.
        Fixture::exec(
            c.file,
            QStringLiteral("UPDATE RedEzo SET VIDDIL = 'Склад' WHERE FIO = '%1'").arg(name));
        c.grid1->scrollTo(cell(c.grid1, top, R::Fio), QAbstractItemView::PositionAtTop);
        // repaint() paints within the call, while update() would only queue it. The checks that
        // follow therefore see what this painting did, before the event loop runs again.
        c.grid1->viewport()->repaint();
        QCOMPARE(c.model->rowCount(), 299);
        QCOMPARE(c.grid1->model()->rowCount(), 299);
        QCOMPARE(c.query.recNo(), 120);
        // The top row is asked for and not taken from the test's data, because near the end the
        // grid cannot scroll far enough to put row 296 at the top.
        const int shownFrom = c.grid1->rowAt(0);
        QVERIFY(shownFrom >= 0);
        // Looks at five rows at most and stops at the new end, 299, where the list of expected
        // names ends too.
        for (int row = shownFrom; row < std::min(shownFrom + 5, 299); ++row) {
            QCOMPARE(cell(c.grid1, row, R::Fio).data().toString(), expected[row]);
            QCOMPARE(cell(c.grid1, row, R::Viddil).data().toString(), QStringLiteral("Кадры"));
        }
        QCoreApplication::processEvents();
        QCOMPARE(c.model->rowCount(), 299);
        QCOMPARE(c.query.recNo(), 120);
        // The cursor keeps its number, not its record. With "Ф200" gone the later rows move up by
        // one and row 120 is "Ф242"; with "Ф598" gone it is still "Ф240".
        QCOMPARE(c.fio->text(), expected[120]);
    }

    void searchResultGridsDoNotEdit()
    {
        Controls c;
        QVERIFY(c.show());
        c.search(QStringLiteral("Кадры"));
        // Stands before the keys are sent, so that a question raised by Ctrl+Delete would be
        // recorded; on a search result there must be none.
        ModalBoxes boxes;
        c.grid1->setFocus();
        c.grid1->setCurrentIndex(cell(c.grid1, 0, R::Fio));
        typeText(c.grid1, QStringLiteral("Ж"));
        QTest::keyClick(c.grid1, Qt::Key_Insert);
        QTest::keyClick(c.grid1, Qt::Key_Delete, Qt::ControlModifier);
        // The search found two rows. The first Down moves from row 0 to row 1; the second is
        // pressed on the last row, where the table would append one, and must change nothing.
        QTest::keyClick(c.grid1, Qt::Key_Down);
        QTest::keyClick(c.grid1, Qt::Key_Down);
        QCOMPARE(c.query.recNo(), 1);
        QCOMPARE(c.query.rowCount(), 2);
        QCOMPARE(c.query.state(), State::Browse);
        QVERIFY(boxes.boxes().isEmpty());
    }
};

QTEST_MAIN(TestDBControls)
#include "tst_dbcontrols.moc"
