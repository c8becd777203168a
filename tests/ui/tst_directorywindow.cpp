/*
 * Drives the directory window inside the test process, with events sent by Qt Test, and compares
 * what it shows with the designed layout and with the rows in the database file. Each test builds
 * its own Window: a folder, a database of four rows and a TForm4. Tests that need data call
 * create(), which opens the table, and those that need focus or real sizes then call show(). The
 * record panel, both grids and the navigator work on one dataset through DataSource1, so a step in
 * one control is checked in another. GridShown is a global that outlives a single Window, so its
 * value passes from test to test.
 */
#include "Browser.h"
#include "Fixture.h"
#include "ModalBoxes.h"
#include "Typing.h"
#include "app/ErrorBoundary.h"
#include "app/SiteAddress.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DirectoryViews.h"
#include "dbcontrols/DBEdit.h"
#include "dbcontrols/DBGrid.h"
#include "dbcontrols/DBNavigator.h"
#include "dbcontrols/DatasetModel.h"
#include "widgets/LinkLabel.h"
#include "windows/Unit4.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

using R = SubscriberRecord;

namespace {

// The tests rely on these values by position: "Кадры" stands in the first and last rows only, so a
// search for it ends on Коваль, and the second row has no e-mail.
QList<FixtureRow> rows()
{
    return {
        Fixture::row(
            {"Киев", "Кадры", "Начальник", "Иваненко И.И.", "2341001", "101", "12", "a@x"}),
        Fixture::row({"Киев", "Бухгалтерия", "Бухгалтер", "Петренко М.П.", "2341002", "102", "14"}),
        Fixture::row(
            {"Львов", "Сбыт", "Менеджер", "Сидоренко О.С.", "2451103", "203", "21", "c@x"}),
        Fixture::row({"Одесса", "Кадры", "Инженер", "Коваль А.В.", "7111204", "304", "305", "d@x"}),
    };
}

// A directory window over a folder of its own, created as start-up creates it.
struct Window
{
    // With false the folder stays without a database, which makes create() fail;
    // failedOpenKeepsTheDesignedSize needs that.
    explicit Window(bool withFile = true)
    {
        // The members are already constructed when this body runs, so the file appears after the
        // form but before create() opens it.
        if (withFile)
            fx.create(rows());
    }

    // Runs the start-up handler inside the error boundary. False means that FormCreate failed and
    // the error went to a message box, so a test expecting failure must have its ModalBoxes ready
    // first.
    bool create()
    {
        return ErrorBoundary::run([this] { form.FormCreate(); });
    }

    // Focus checks and shortcuts work only in an active window, so this waits for activation and
    // returns false if it doesn't come in time.
    bool show()
    {
        form.show();
        form.activateWindow();
        return QTest::qWaitForWindowActive(&form);
    }

    // Finds a descendant at any depth by object name. The result is null when no descendant has
    // both that name and the type T.
    template <typename T> T *child(const char *name)
    {
        return form.findChild<T *>(QString::fromLatin1(name));
    }

    // The menu bar lies inside the form, so the form's direct children are placed this much lower
    // than in the design, whose coordinates start below the menu.
    int menuHeight() { return child<QMenuBar>("MainMenu1")->height(); }
    // The window's outer height; the offscreen platform frames windows as a window manager does.
    int outerHeight() const { return form.frameGeometry().height(); }
    void clickButton1() { QTest::mouseClick(child<QPushButton>("Button1"), Qt::LeftButton); }

    // The order of these members matters: cwd takes its folder from fx, and form comes last, so it
    // is constructed after both and destroyed before them.
    Fixture fx;
    WorkingDirectory cwd{fx.dir()};
    TForm4 form;
};

// Runs the event loop until something ends it; a watchdog ends it with 7 after two seconds.
// The watchdog dies with the loop, so that it cannot end a later test's loop.
int runEventLoop()
{
    // The code 7 tells a loop that nobody ended from a normal exit with 0. Shift+F10 gives 0 at
    // once; Alt+F10 ends nothing, so after 2000 ms the result is 7.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    watchdog.start(2000);
    return QCoreApplication::exec();
}

} // namespace

// Qt Test runs every private slot as a test, once for each row that the slot of the same name with
// _data supplies. No slot depends on another's window or file.
class TestDirectoryWindow final : public QObject
{
    Q_OBJECT

private slots:
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect"); // relative to the parent's client area
        // True for captions whose size follows the font: the designed size is then a lower bound,
        // while the position must still match exactly.
        QTest::addColumn<bool>("sizedByText");
        QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 650, 35) << false;
        QTest::newRow("Label8") << "Label8" << QRect(24, 5, 582, 24) << false;
        QTest::newRow("GroupBox1") << "GroupBox1" << QRect(0, 35, 650, 161) << false;
        QTest::newRow("Label1") << "Label1" << QRect(16, 24, 43, 13) << true;
        QTest::newRow("Label2") << "Label2" << QRect(16, 46, 68, 13) << true;
        QTest::newRow("Label3") << "Label3" << QRect(24, 68, 31, 13) << true;
        QTest::newRow("Label6") << "Label6" << QRect(16, 88, 49, 13) << true;
        QTest::newRow("Label4") << "Label4" << QRect(408, 16, 86, 13) << true;
        QTest::newRow("Label7") << "Label7" << QRect(408, 44, 99, 13) << true;
        QTest::newRow("Label5") << "Label5" << QRect(408, 68, 56, 13) << true;
        QTest::newRow("DBEdit1") << "DBEdit1" << QRect(96, 16, 300, 21) << false;
        QTest::newRow("DBEdit2") << "DBEdit2" << QRect(96, 40, 300, 21) << false;
        QTest::newRow("DBEdit3") << "DBEdit3" << QRect(96, 64, 300, 21) << false;
        QTest::newRow("DBEdit4") << "DBEdit4" << QRect(96, 88, 300, 21) << false;
        QTest::newRow("DBEdit5") << "DBEdit5" << QRect(512, 16, 121, 21) << false;
        QTest::newRow("DBEdit6") << "DBEdit6" << QRect(512, 40, 121, 21) << false;
        QTest::newRow("DBEdit7") << "DBEdit7" << QRect(512, 64, 121, 21) << false;
        QTest::newRow("Button1") << "Button1" << QRect(512, 121, 73, 25) << false;
        QTest::newRow("DBNavigator1") << "DBNavigator1" << QRect(112, 120, 240, 25) << false;
    }

    // Compares one widget's geometry with the design. The window has to be created and shown
    // first, since the layout is settled only then.
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QFETCH(bool, sizedByText);
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        auto *widget = w.form.findChild<QWidget *>(name);
        QVERIFY(widget);
        QRect actual = widget->geometry();
        // geometry() is relative to the parent, so only direct children of the form include the
        // menu bar. With a menu 22 pixels high, GroupBox1 lies at y = 57 and is brought back to
        // 35; DBEdit1, inside the group, needs no shift.
        if (widget->parentWidget() == &w.form)
            actual.translate(0, -w.menuHeight()); // the client area lies below the menu bar
        QCOMPARE(actual.topLeft(), rect.topLeft());
        // Fonts differ between systems, so a caption may come out larger than designed, but it
        // must have room for its whole text.
        if (sizedByText) {
            QVERIFY(actual.width() >= rect.width());
            QVERIFY(actual.height() >= rect.height());
            QVERIFY(actual.width() >= widget->sizeHint().width()); // never cut off
        } else {
            QCOMPARE(actual.size(), rect.size());
        }
    }

    void fieldsColumnsAndTabOrder()
    {
        Window w;
        QVERIFY(w.create());
        // The columns in the order of DBEdit1 to DBEdit7. This is not the order of the record:
        // DBEdit4 holds the e-mail and DBEdit5 the city telephone.
        const int columns[] = {R::Viddil,  R::Posada, R::Fio,   R::Email,
                               R::Sitytel, R::Intel,  R::Korkab};
        // Holds the previous field, so each pass checks the link from that field to the current
        // one. It is null in the first pass, and after the loop it is DBEdit7, whose next stop
        // must be Button1.
        QWidget *expected = nullptr;
        for (int i = 0; i < 7; ++i) {
            auto *edit = w.child<DBEdit>(QStringLiteral("DBEdit%1").arg(i + 1).toLatin1());
            QVERIFY(edit);
            QCOMPARE(edit->column(), columns[i]);
            if (expected)
                QCOMPARE(expected->nextInFocusChain(), edit);
            expected = edit;
        }
        QCOMPARE(expected->nextInFocusChain(), w.child<QWidget>("Button1"));
        // The text is read as a Qt property, so no cast to the edit's type is needed. It also
        // shows that create() leaves the panel on the first record.
        QCOMPARE(w.child<QWidget>("DBEdit3")->property("text").toString(),
                 QStringLiteral("Иваненко И.И."));
    }

    // create() isn't called: captions, shortcuts and fonts are set when the form is constructed
    // and need no table.
    void captionsMenuAndFonts()
    {
        Window w;
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Телефонный справочник Кельво"));
        QCOMPARE(w.child<QGroupBox>("GroupBox1")->title(), QStringLiteral("Данные абонента"));
        QCOMPARE(w.child<QGroupBox>("GroupBox2")->title(), QStringLiteral("Данные всех абонентов"));
        QCOMPARE(w.child<QLabel>("Label8")->text(),
                 QStringLiteral("Пример программы с сайта ") + SiteAddress());
        QCOMPARE(w.child<QLabel>("Label7")->text(), QStringLiteral("Внутр. телефону"));

        // The bar's own actions in the order shown. allRecordsAfterASearchAndDropsAPendingEdit
        // counts on "Все записи" being at index 0.
        const QList<QAction *> items = w.child<QMenuBar>("MainMenu1")->actions();
        QCOMPARE(items.size(), 4);
        const QStringList captions = {"Все записи", "Поиск", "О программе", "Выход"};
        const QList<QKeySequence> keys = {QKeySequence(Qt::Key_F4), QKeySequence(Qt::Key_F5),
                                          QKeySequence(Qt::Key_F1),
                                          QKeySequence(Qt::SHIFT | Qt::Key_F10)};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(items[i]->text(), captions[i]);
            QCOMPARE(items[i]->shortcut(), keys[i]);
            QVERIFY(!items[i]->menu()); // straight on the bar
        }

        // Character heights and styles as designed.
        const auto check = [&w](const char *name, int pixels, bool bold, QRgb colour) {
            // A failed check leaves only this lambda. The failure is recorded against the test,
            // and the checks of the other widgets still run.
            auto *widget = w.child<QWidget>(name);
            QVERIFY2(widget, name);
            // Sizes are compared in pixels, which, unlike points, do not change with the screen's
            // resolution.
            QCOMPARE(widget->font().pixelSize(), pixels);
            QCOMPARE(widget->font().bold(), bold);
            QCOMPARE(widget->palette().color(QPalette::WindowText).rgb(), colour);
        };
        check("Label1", 11, true, qRgb(0, 0, 128));
        check("Label8", 19, true, qRgb(255, 0, 0));
        check("Button1", 24, true, qRgb(0, 0, 0));
        check("GroupBox1", 11, true, qRgb(0, 0, 0));
        QVERIFY(w.child<QLabel>("Label8")->font().underline());
        auto *edit = w.child<QWidget>("DBEdit1");
        QCOMPARE(edit->font().pixelSize(), 11);
        QVERIFY(!edit->font().bold());
        // A line edit draws its text in the palette's Text role, not in WindowText as labels do,
        // so the lambda above doesn't fit here.
        QCOMPARE(edit->palette().color(QPalette::Text).rgb(), qRgb(128, 0, 0));
        QCOMPARE(w.form.font().pixelSize(), 11);
    }

    // The eight columns of the record are divided between two grids of four, so place starts again
    // from 0 in DBGrid2.
    void gridColumns_data()
    {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("width"); // -1: wide enough for the title
        QTest::addColumn<int>("place"); // the grid's column, from the left
        QTest::newRow("SITY") << "DBGrid1" << int(R::Sity) << 40 << 0;
        QTest::newRow("VIDDIL") << "DBGrid1" << int(R::Viddil) << 90 << 1;
        QTest::newRow("POSADA") << "DBGrid1" << int(R::Posada) << 290 << 2;
        QTest::newRow("FIO") << "DBGrid1" << int(R::Fio) << 180 << 3;
        QTest::newRow("SITYTEL") << "DBGrid2" << int(R::Sitytel) << 60 << 0;
        QTest::newRow("INTEL") << "DBGrid2" << int(R::Intel) << -1 << 1;
        QTest::newRow("KORKAB") << "DBGrid2" << int(R::Korkab) << 80 << 2;
        QTest::newRow("EMAIL") << "DBGrid2" << int(R::Email) << 390 << 3;
    }

    // Checks one column for its place, width and title. The widths are set at construction, so the
    // window is neither created nor shown.
    void gridColumns()
    {
        QFETCH(QString, grid);
        QFETCH(int, column);
        QFETCH(int, width);
        Window w;
        QFETCH(int, place);
        auto *view = w.child<DBGrid>(grid.toLatin1());
        QVERIFY(view);
        // The grid's model holds its four columns only, in the order shown.
        QCOMPARE(view->model()->columnCount(), 4);
        // field() turns a grid's column into a column of the record: in DBGrid2 place 0 is SITYTEL
        // and place 3 is EMAIL.
        QCOMPARE(view->field(place), column);
        // The header lets sections be moved apart from the model's order; equal indexes show that
        // none was.
        QCOMPARE(view->horizontalHeader()->visualIndex(place), place);
        // INTEL is the only row with -1. Its width depends on the font, so it is compared with the
        // room the header needs for the title.
        if (width >= 0)
            QCOMPARE(view->columnWidth(place), width);
        else
            QVERIFY(view->columnWidth(place) >= view->horizontalHeader()->sectionSizeHint(place));
        QCOMPARE(view->model()->headerData(place, Qt::Horizontal).toString(), R::title(column));
        QCOMPARE(view->horizontalHeader()->font().pixelSize(), 11);
        QVERIFY(view->horizontalHeader()->font().bold());
    }

    // Follows one full cycle of Button1: collapsed after creation, expanded, collapsed again. Each
    // step checks the flag, the caption, the visibility of the grids and the outer height
    // together.
    void expandsAndCollapses()
    {
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        auto *button = w.child<QPushButton>("Button1");
        auto *grids = w.child<QGroupBox>("GroupBox2");
        QVERIFY(!GridShown);
        // The caption has a leading space only until the first click; after collapsing it is ">>"
        // without one.
        QCOMPARE(button->text(), QStringLiteral(" >>"));
        QVERIFY(!grids->isVisible());
        // Set again once the frame is known, which it is only after showing.
        QTRY_COMPARE(w.outerHeight(), 161 + 85);
        QVERIFY(w.form.frameGeometry().height() > w.form.height()); // the frame counts

        w.clickButton1();
        QVERIFY(GridShown);
        QCOMPARE(button->text(), QStringLiteral("<<"));
        QVERIFY(grids->isVisible());
        // 542 is the outer height, with frame and menu bar. The client height below is what
        // remains of it.
        QCOMPARE(w.outerHeight(), 542);
        // The height of the frame alone. With a frame of 30 and a menu of 22, the client area is
        // 542 - 30 - 22 = 490 high, which leaves the group 490 - 196 = 294.
        const int decoration = w.form.frameGeometry().height() - w.form.height();
        const int clientHeight = 542 - decoration - w.menuHeight();
        // 196 is the sum of the parts above the group: 35 for Panel1 and 161 for GroupBox1.
        QCOMPARE(grids->geometry(), QRect(0, w.menuHeight() + 196, 650, clientHeight - 196));
        auto *grid1 = w.child<QWidget>("DBGrid1");
        auto *grid2 = w.child<QWidget>("DBGrid2");
        // The group is 650 wide with a margin of 2 on each side, hence 646. The lower grid keeps
        // its height of 120 and ends 2 pixels above the group's bottom.
        QCOMPARE(grid2->geometry(), QRect(2, grids->height() - 2 - 120, 646, 120));
        QCOMPARE(grid1->width(), 646);
        // QRect::bottom() is the last row inside the rectangle, so one more gives the row where
        // the next widget starts: the grids touch without a gap or an overlap.
        QCOMPARE(grid1->geometry().bottom() + 1, grid2->geometry().top());
        QVERIFY(grid1->y() > 2); // below the group's caption

        w.clickButton1();
        QVERIFY(!GridShown);
        QCOMPARE(button->text(), QStringLiteral(">>"));
        QVERIFY(!grids->isVisible());
        QCOMPARE(w.outerHeight(), 161 + 85);
    }

    // Expanded low on the screen, the window moves up just enough to keep its lower grid on
    // the screen.
    void expandedWindowStaysOnTheScreen()
    {
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        QTRY_COMPARE(w.outerHeight(), 161 + 85);
        const QRect free = w.form.screen()->availableGeometry();
        // On a lower screen the expanded window could not fit at all, and the positions below
        // would mean nothing.
        QVERIFY(free.height() >= 542);
        // Leaves room for the collapsed window but not for the expanded one. With a free area from
        // 0 to 799 the top is at 499: 246 pixels end at 744, but 542 would end at 1040, so the
        // window has to rise to 258.
        w.form.move(free.left() + 10, free.bottom() - 300);
        QTRY_COMPARE(w.form.frameGeometry().top(), free.bottom() - 300);
        w.clickButton1();
        QCOMPARE(w.outerHeight(), 542);
        QTRY_COMPARE(w.form.frameGeometry().bottom(), free.bottom());
        QCOMPARE(w.form.frameGeometry().left(), free.left() + 10);
        w.clickButton1(); // collapsing leaves it where it is
        // The top of a window 542 high whose last row is free.bottom(): 799 - 541 = 258 in the
        // example above. The lower edge rises on collapsing, the top stays.
        QCOMPARE(w.form.frameGeometry().top(), free.bottom() - 541);
    }

    void failedOpenKeepsTheDesignedSize()
    {
        // No database is written, so opening the table is what fails.
        Window w(false);
        GridShown = true; // whatever it was, creation leaves it false
        // Has to exist before create(), which shows the error in a modal box and would otherwise
        // wait for an answer.
        ModalBoxes boxes;
        QVERIFY(!w.create());
        QCOMPARE(boxes.boxes().size(), 1);
        QVERIFY(boxes.boxes().first().text.contains(QStringLiteral("Redezo.db")));
        QVERIFY(w.show());
        // The height step did not run: the designed client area stands, grids hidden.
        QCOMPARE(w.form.height() - w.menuHeight(), 452);
        QVERIFY(!w.child<QWidget>("GroupBox2")->isVisible());
        // Without an open table the panel has no record to show, so the field is empty and takes
        // no typing.
        QCOMPARE(w.child<QLineEdit>("DBEdit1")->text(), QString());
        QVERIFY(w.child<QLineEdit>("DBEdit1")->isReadOnly());
        // Starts from the collapsed state, so that the first click expands to 542 and the second
        // collapses to 246. The button has to work although the table never opened.
        GridShown = false;
        w.clickButton1();
        QCOMPARE(w.outerHeight(), 542);
        w.clickButton1();
        QCOMPARE(w.outerHeight(), 161 + 85);
    }

    // A click in one grid moves the dataset's current record, and the panel and the other grid
    // follow it.
    void gridRowMovesThePanelAndTheOtherGrid()
    {
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        w.clickButton1();
        auto *grid1 = w.child<DBGrid>("DBGrid1");
        auto *grid2 = w.child<DBGrid>("DBGrid2");
        // Row 2 is the third record, counted from 0, and column 3 the last of this grid.
        // visualRect() gives viewport coordinates, so the click is sent to the viewport and not to
        // the grid itself.
        const QRect cell = grid2->visualRect(grid2->model()->index(2, 3)); // E-mail
        QTest::mouseClick(grid2->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(w.form.Table1().recNo(), 2);
        QCOMPARE(w.child<QLineEdit>("DBEdit3")->text(), QStringLiteral("Сидоренко О.С."));
        QCOMPARE(grid1->currentIndex().row(), 2);
    }

    // A row the navigator starts while the grid has the focus is filled in in the record
    // panel: the click into the panel keeps it, and the typing goes into it, not into the row
    // the grid stood on.
    void rowInsertedFromTheGridIsFilledInThePanel()
    {
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        // Read before anything is changed, to show at the end that only one row was added.
        const QList<FixtureRow> before = Fixture::rows(w.fx.path());
        w.clickButton1();
        auto *grid = w.child<DBGrid>("DBGrid1");
        // R::Fio can be used as a grid column here because DBGrid1 shows the record's first four
        // columns in their order. In DBGrid2 places and record columns differ, so the same
        // shortcut would pick a wrong cell.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(2, R::Fio)).center());
        QVERIFY(grid->hasFocus());
        QCOMPARE(w.form.Table1().recNo(), 2);
        auto *navigator = w.child<DBNavigator>("DBNavigator1");
        QTest::mouseClick(navigator->button(DBNavigator::Button::Insert), Qt::LeftButton);
        QVERIFY(grid->hasFocus()); // the navigator's buttons take no focus
        QCOMPARE(w.form.Table1().state(), Dataset::State::Insert);

        auto *fio = w.child<QLineEdit>("DBEdit3");
        QTest::mouseClick(fio, Qt::LeftButton);
        QVERIFY(fio->hasFocus());
        // Moving the focus from the grid to the panel must neither store nor drop the new row. The
        // empty field below shows that the panel stands on it.
        QCOMPARE(w.form.Table1().state(), Dataset::State::Insert);
        QCOMPARE(fio->text(), QString());
        typeText(fio, QStringLiteral("Новикова Н.Н."));
        QTest::mouseClick(navigator->button(DBNavigator::Button::Post), Qt::LeftButton);
        QCOMPARE(w.form.Table1().state(), Dataset::State::Browse);

        const QList<FixtureRow> after = Fixture::rows(w.fx.path());
        QCOMPARE(after.size(), before.size() + 1);
        // The new row is read back last, after the old ones, so the first part of the list can be
        // compared with the earlier state as a whole.
        QCOMPARE(after.mid(0, before.size()), before); // the row the grid stood on is untouched
        QCOMPARE(after.last().at(R::Fio), QStringLiteral("Новикова Н.Н."));
    }

    // A file the engine opens for reading only opens read-only in the window: the navigator
    // offers no editing, neither the fields nor the grid take typing, and moving goes on.
    void writeProtectedFileOpensReadOnly()
    {
        Window w;
        const QList<FixtureRow> before = Fixture::rows(w.fx.path());
        // The protection must be in place before create(), as the table finds out on opening
        // whether it may write. Where the system can't protect a file the test is skipped, not
        // failed.
        if (!w.fx.protect(w.fx.path()))
            QSKIP("cannot write-protect files here");
        QVERIFY(w.create());
        QVERIFY(w.show());
        w.clickButton1();
        QVERIFY(w.form.Table1().isActive());
        auto *navigator = w.child<DBNavigator>("DBNavigator1");
        for (const auto button :
             {DBNavigator::Button::Insert, DBNavigator::Button::Delete, DBNavigator::Button::Edit,
              DBNavigator::Button::Post, DBNavigator::Button::Cancel})
            QVERIFY2(!navigator->button(button)->isEnabled(),
                     qPrintable(navigator->button(button)->objectName()));
        QVERIFY(navigator->button(DBNavigator::Button::Next)->isEnabled());

        auto *fio = w.child<QLineEdit>("DBEdit3");
        QVERIFY(fio->isReadOnly());
        QTest::mouseClick(fio, Qt::LeftButton);
        // The keys are sent although the field is read-only: the text must stay, and the dataset
        // must not go into editing.
        typeText(fio, QStringLiteral("Новикова"));
        QCOMPARE(fio->text(), QStringLiteral("Иваненко И.И."));
        auto *grid = w.child<DBGrid>("DBGrid1");
        QVERIFY(!(grid->model()->flags(grid->model()->index(0, R::Fio)) & Qt::ItemIsEditable));
        QCOMPARE(w.form.Table1().state(), Dataset::State::Browse);

        // Moving is still possible, and the panel follows to the second record; the file is then
        // compared with its state before opening.
        QTest::mouseClick(navigator->button(DBNavigator::Button::Next), Qt::LeftButton);
        QCOMPARE(fio->text(), QStringLiteral("Петренко М.П."));
        QCOMPARE(Fixture::rows(w.fx.path()), before);
    }

    // The navigator's glyphs and the fields say what they are, in Russian, to a pointing user
    // and to a screen reader.
    void navigatorAndFieldsAreNamed()
    {
        Window w;
        auto *navigator = w.child<DBNavigator>("DBNavigator1");
        // In the order of DBNavigator::Button, because the loop uses the index as the enum's
        // value.
        const QStringList buttons = {"Первая запись",    "Предыдущая запись", "Следующая запись",
                                     "Последняя запись", "Вставить запись",   "Удалить запись",
                                     "Изменить запись",  "Сохранить запись",  "Отменить правку",
                                     "Обновить данные"};
        // Tooltip and accessible name are separate properties, one for the mouse and one for
        // screen readers, so both are checked.
        for (int i = 0; i < DBNavigator::ButtonCount; ++i) {
            QWidget *button = navigator->button(DBNavigator::Button(i));
            QCOMPARE(button->toolTip(), buttons[i]);
            QCOMPARE(button->accessibleName(), buttons[i]);
        }
        // DBEdit1 to DBEdit7 and the caption beside each.
        const char *labels[] = {"Label1", "Label2", "Label3", "Label6",
                                "Label4", "Label7", "Label5"};
        // The captions' numbers don't run in step with the fields': DBEdit4 belongs to Label6 and
        // DBEdit5 to Label4, hence the table above.
        for (int i = 0; i < 7; ++i) {
            QWidget *field = w.child<QWidget>(QStringLiteral("DBEdit%1").arg(i + 1).toLatin1());
            const QString caption = w.child<QLabel>(labels[i])->text();
            // Asks for the name as a screen reader gets it, wherever it comes from. Qt keeps and
            // deletes the interface, so the test must not.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), caption);
        }
    }

    // Tab moves between a grid's cells; Ctrl+Tab and Ctrl+Shift+Tab lead out of it, from a
    // cell being typed in too, which keeps what was typed.
    void ctrlTabLeavesTheGrid()
    {
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        w.clickButton1();
        auto *grid1 = w.child<DBGrid>("DBGrid1");
        auto *grid2 = w.child<DBGrid>("DBGrid2");
        grid1->setFocus();
        // Starts from a known cell; the Tab that follows leaves column 1, VIDDIL, current for the
        // typing further down.
        grid1->setCurrentIndex(grid1->model()->index(0, R::Sity));
        QTest::keyClick(grid1, Qt::Key_Tab);
        QVERIFY(grid1->hasFocus());
        QCOMPARE(grid1->currentIndex().column(), int(R::Viddil));

        QTest::keyClick(grid1, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(grid2->hasFocus());
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier still set, so both are
        // passed.
        QTest::keyClick(grid2, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(grid1->hasFocus());
        QTest::keyClick(grid1, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), w.child<QWidget>("Button1"));

        grid1->setFocus();
        typeText(grid1, QStringLiteral("Х"));
        // The first typed letter opens an editor in the cell and the focus goes to it. The next
        // key must be sent there, as a real key press would be, and not to the grid.
        QWidget *editor = QApplication::focusWidget();
        QVERIFY(editor && grid1->isAncestorOf(editor));
        QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(grid2->hasFocus());
        // Leaving the cell puts the letter into the row but does not store the row: the dataset
        // stays in editing.
        QCOMPARE(w.form.Table1().state(), Dataset::State::Edit);
        QCOMPARE(w.form.Table1().fieldText(R::Viddil), QStringLiteral("Х"));
    }

    void exitKeysEndTheProgram_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << 0;
        // The watchdog's code is the expected result here: it shows that the key ended nothing.
        QTest::newRow("Alt+F10 does nothing") << int(Qt::Key_F10) << int(Qt::AltModifier) << 7;
    }

    void exitKeysEndTheProgram()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, exitCode);
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        // The key is sent from within the running loop. Sent before exec(), a request to quit
        // would be lost and the watchdog would end the loop with 7.
        QTimer::singleShot(0, &w.form, [&w, key, modifiers] {
            QTest::keyClick(&w.form, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        });
        QCOMPARE(runEventLoop(), exitCode);
    }

    void closingTheWindowEndsTheProgram()
    {
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        // Closing is also put off until the loop runs; as the last window closes, the loop must
        // end with 0.
        QTimer::singleShot(0, &w.form, [&w] { w.form.close(); });
        QCOMPARE(runEventLoop(), 0);
    }

    void allRecordsAfterASearchAndDropsAPendingEdit()
    {
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        auto *fio = w.child<QLineEdit>("DBEdit3");
        fio->setFocus();
        // Puts the cursor at the end without selecting, so that the letter is appended and does
        // not replace the name.
        fio->end(false);
        typeText(fio, QStringLiteral("ъ"));
        QCOMPARE(w.form.Table1().state(), Dataset::State::Edit);

        // Finds the first and fourth rows. The search starts while the edit is still pending,
        // which is the case this test is for.
        SearchCriteria criteria;
        criteria.texts[0] = QStringLiteral("Кадры");
        const SearchStatement statement = BuildSearchStatement(criteria);
        // DataSource1 now shows the query in place of the table, and the same fields become
        // read-only.
        RunSearch(w.form.DataSource1(), w.form.Query(), statement.text, statement.values);
        QVERIFY(fio->isReadOnly());
        // Moves to a record other than the one shown before, which proves that the panel follows
        // the query.
        w.form.Query().last();
        QCOMPARE(fio->text(), QStringLiteral("Коваль А.В."));

        w.child<QMenuBar>("MainMenu1")->actions().at(0)->trigger(); // "Все записи"
        // The table is back at its first record, open for editing, and the typed letter has
        // reached neither the field nor the file.
        QCOMPARE(w.form.DataSource1().dataSet(), &w.form.Table1());
        QCOMPARE(w.form.Table1().recNo(), 0);
        QVERIFY(!fio->isReadOnly());
        QCOMPARE(fio->text(), QStringLiteral("Иваненко И.И.")); // the typed letter is gone
        QCOMPARE(Fixture::rows(w.fx.path()).at(0).at(R::Fio), QStringLiteral("Иваненко И.И."));
    }

    void linkOpensTheSiteInTheBrowser()
    {
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        // Must exist before the clicks, since it records the addresses that are opened.
        Browser browser;
        auto *link = w.child<LinkLabel>("Label8");
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(link, Qt::LeftButton);
        QTest::mouseClick(link, Qt::LeftButton);
        QTRY_COMPARE(browser.opened().size(), 2); // a window for every click
        QCOMPARE(browser.opened().first(), QUrl(SiteAddress()));
    }

    void linkFailureShowsTheError()
    {
        Window w;
        ModalBoxes boxes;
        // The bracket of the IPv6 address is never closed, so the URL is invalid and is refused
        // with an error. No table is needed for this, so create() isn't called.
        QVERIFY(!ErrorBoundary::run([&w] { w.form.OpenWebPage(QStringLiteral("http://[::1")); }));
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("Zoriz Odizo"));
        QCOMPARE(boxes.boxes().first().text,
                 QStringLiteral("Не удалось открыть сайт http://[::1 в браузере (адрес записан "
                                "неверно)"));
    }

    // The desktop's opener fails: it is missing, or it runs and finds no browser, printing what
    // it tried. The user is told in one Russian sentence, with the address to open by hand.
    void openerFailureShowsTheError_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::newRow("opener ends with a failure") << false;
        QTest::newRow("no opener at all") << true;
    }

    void openerFailureShowsTheError()
    {
        QFETCH(bool, missing);
        Window w;
        QVERIFY(w.create());
        QVERIFY(w.show());
        ModalBoxes boxes;
        Browser browser("xdg-open: no method available for opening the address");
        const QByteArray path = qgetenv("PATH");
        // The fixture's folder holds no opener, so with PATH reduced to it the program can't be
        // found.
        if (missing)
            qputenv("PATH", QFile::encodeName(w.fx.dir()));
        QTest::mouseClick(w.child<LinkLabel>("Label8"), Qt::LeftButton);
        // The failure is reported only after the click has returned, so the box is waited for.
        QTRY_COMPARE(boxes.boxes().size(), 1);
        // Put back before the comparisons below: a failed one leaves the method at once, and later
        // tests would go on with the changed PATH.
        qputenv("PATH", path);
        const ModalBoxes::Box box = boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("Zoriz Odizo"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text, QStringLiteral("Не удалось запустить браузер: скопируйте адрес «%1» и "
                                          "откройте его в браузере сами.")
                               .arg(SiteAddress()));
        // Only an opener that ran could receive the address; it got the right one and then failed.
        if (!missing)
            QCOMPARE(browser.opened(), QList<QUrl>{QUrl(SiteAddress())});
    }
};

// Supplies main() with a QApplication and runs the slots. The moc file is included below because
// the Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(TestDirectoryWindow)
#include "tst_directorywindow.moc"
