/*
 * Drives the real directory window with simulated clicks and keys while its file is damaged, holds
 * odd values or is locked by another process. Window sets the working folder, collects the message
 * boxes and finds controls by object name. Each test prepares a file with Fixture, opens the
 * window through create() and show(), acts on it, then checks the boxes, the controls and, where
 * something could have been written, the file itself. In the lock tests a DriverProcess must
 * report "held" before the window is used and "released" before it is used again.
 */
#include "BadFile.h"
#include "DriverProcess.h"
#include "FileCheck.h"
#include "Fixture.h"
#include "ModalBoxes.h"
#include "Typing.h"
#include "app/ErrorBoundary.h"
#include "core/SubscriberRecord.h"
#include "dbcontrols/DBNavigator.h"
#include "dbcontrols/DatasetModel.h"
#include "windows/Unit4.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using B = DBNavigator::Button;
using R = SubscriberRecord;

namespace {

// The entry field of each column in the record panel.
QString fieldName(int column)
{
    // The position in this array gives the number in the control's name: Viddil is first and maps
    // to DBEdit1, Fio is third and maps to DBEdit3. The order is that of the form, not of the
    // table's columns.
    const int order[] = {R::Viddil, R::Posada, R::Fio, R::Email, R::Sitytel, R::Intel, R::Korkab};
    for (int i = 0; i < 7; ++i) {
        if (order[i] == column)
            return QStringLiteral("DBEdit%1").arg(i + 1);
    }
    return {};
}

// The number in FIO is the row's index, which lets the tests tell from a cell's text which row was
// read.
QList<FixtureRow> staff(int count)
{
    QList<FixtureRow> rows;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        rows << Fixture::row({"Киев", "Отдел " + n, "инженер", "Сотрудник " + n, "23410" + n,
                              "1" + n, "к. " + n, "s" + n + "@kelvo.example.org"});
    }
    return rows;
}

// The directory window over a folder, created as start-up creates it, with its boxes answered.
struct Window
{
    // GridShown is a global that outlives a window, so it is reset here; a test would otherwise
    // start with the value the previous one left. Members are built in the order of their
    // declaration: cwd comes first so that the form already finds the folder, and the form,
    // declared last, is destroyed first.
    explicit Window(const QString &dir) : cwd(dir) { GridShown = false; }

    bool create()
    {
        // FormCreate is called by hand inside the error boundary, so a failure to open the file
        // ends as an error box and a false result instead of an exception in the test.
        return ErrorBoundary::run([this] { form.FormCreate(); });
    }
    bool show()
    {
        form.show();
        // Clicks and repaints need a window that is really on screen, so this waits for it and
        // returns false if it does not appear in time.
        return QTest::qWaitForWindowExposed(&form);
    }
    QLineEdit *field(int column) { return form.findChild<QLineEdit *>(fieldName(column)); }
    DBNavigator *navigator() { return form.findChild<DBNavigator *>("DBNavigator1"); }
    QTableView *grid() { return form.findChild<QTableView *>("DBGrid1"); }
    void showGrids()
    {
        QTest::mouseClick(form.findChild<QPushButton *>("Button1"), Qt::LeftButton);
    }
    // Goes through the button itself, so a disabled button swallows the click just as it would for
    // a user.
    void press(B button) { QTest::mouseClick(navigator()->button(button), Qt::LeftButton); }

    WorkingDirectory cwd;
    ModalBoxes boxes;
    TForm4 form;
};

// Upper limit for a post and two forced repaints together while the file is locked.
constexpr qint64 HangMs = 30000;

} // namespace

// The faults of the directory file as the user meets them: in the directory window.
class TestWindowFaults final : public QObject
{
    Q_OBJECT

private slots:
    void badFileAtStartUpLeavesWindowEmptyAndInert_data()
    {
        QTest::addColumn<int>("kind");
        // The row carries an index into BadFile::all() rather than the entry itself, so the column
        // is a plain int that needs no metatype.
        for (int i = 0; i < BadFile::all().size(); ++i)
            QTest::newRow(BadFile::all()[i].name) << i;
    }

    void badFileAtStartUpLeavesWindowEmptyAndInert()
    {
        QFETCH(int, kind);
        const BadFile &bad = BadFile::all()[kind];
        Fixture fx;
        const QString file = fx.path();
        bad.make(file);
        // Taken before the window touches the file. The last two checks compare against these, so
        // neither start-up nor the second try may create, remove or alter it.
        const bool existed = QFile::exists(file);
        const QByteArray before = BadFile::contents(file);

        Window w(fx.dir());
        QVERIFY(!w.create());
        // One clear error box: the program's title, a stop icon, what is wrong with which file.
        QCOMPARE(w.boxes.boxes().size(), 1);
        const ModalBoxes::Box box = w.boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("Zoriz Odizo"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY2(box.text.contains(QString::fromUtf8(bad.expected)), qPrintable(box.text));
        QVERIFY2(box.text.contains(QLatin1String("Redezo.db")), qPrintable(box.text));

        // The window shows and stays empty and inert.
        QVERIFY(w.show());
        w.showGrids();
        QVERIFY(GridShown);
        QCOMPARE(w.grid()->model()->rowCount(), 0);
        for (int c = 0; c < R::ColumnCount; ++c) {
            if (QLineEdit *edit = w.field(c)) {
                QVERIFY(edit->text().isEmpty());
                QVERIFY(edit->isReadOnly());
            }
        }
        // All buttons are disabled here, and the loop further down clicks them all the same: the
        // box count staying at 1 shows that no click reached the dataset.
        for (int b = 0; b < DBNavigator::ButtonCount; ++b)
            QVERIFY(!w.navigator()->button(B(b))->isEnabled());
        QLineEdit *fio = w.field(R::Fio);
        fio->setFocus();
        typeText(fio, QStringLiteral("Иванов"));
        QVERIFY(fio->text().isEmpty());
        for (int b = 0; b < DBNavigator::ButtonCount; ++b)
            w.press(B(b));
        QTest::keyClick(w.grid(), Qt::Key_Insert);
        QTest::keyClick(w.grid(), Qt::Key_Down);
        QCOMPARE(w.boxes.boxes().size(), 1); // none of that even tried the file
        QCOMPARE(w.grid()->model()->rowCount(), 0);

        // "Все записи" tries again and fails the same way.
        w.form.findChild<QAction *>("N4")->trigger();
        // The same text twice: once from start-up, once from this second try. The data source
        // still points at Table1, which stays closed.
        QCOMPARE(w.boxes.texts(), QStringList(2, box.text));
        QCOMPARE(w.form.DataSource1().dataSet(), &w.form.Table1());
        QVERIFY(!w.form.Table1().isActive());
        QVERIFY(fio->text().isEmpty());

        QCOMPARE(QFile::exists(file), existed);
        QCOMPARE(BadFile::contents(file), before);
    }

    void oddStoredValuesShowWholeAndSurviveTypingElsewhere()
    {
        Fixture fx;
        // A line break, a tab and a control character in a one-line field: the text read back from
        // the control must still equal the stored one, whatever is drawn.
        const QString longName = QString(40, QChar(u'Щ')) + QStringLiteral("\nвторая строка\t\x01");
        const QString longPost = QString(150, QChar(u'Ж'));
        QList<FixtureRow> rows = staff(3);
        rows[1][R::Fio] = longName;
        rows[1][R::Posada] = longPost;
        const QString file = fx.create(rows);

        Window w(fx.dir());
        QVERIFY(w.create());
        QVERIFY(w.show());
        w.showGrids();
        w.form.Table1().moveTo(1);
        QCOMPARE(w.field(R::Fio)->text(), longName);
        QCOMPARE(w.field(R::Posada)->text(), longPost);
        const QAbstractItemModel *model = w.grid()->model();
        // The model's columns follow SubscriberRecord's numbering, so R::Fio serves directly as
        // the column index.
        QCOMPARE(model->data(model->index(1, R::Fio)).toString(), longName);

        // Typing in another field and posting stores that field only.
        QLineEdit *intel = w.field(R::Intel);
        intel->setFocus();
        // Row 1 holds INTEL "11"; with everything selected, typing replaces it, so the field
        // becomes "777" and not a mix of both.
        intel->selectAll();
        typeText(intel, QStringLiteral("777"));
        w.press(B::Post);
        QVERIFY2(w.boxes.boxes().isEmpty(), qPrintable(w.boxes.texts().join('\n')));
        rows[1][R::Intel] = QStringLiteral("777");
        const QString why = FileCheck::problems(file, rows);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(w.field(R::Fio)->text(), longName);
    }

    void postUnderAnotherProgramsLockFailsWithoutHangingTheWindow()
    {
        Fixture fx;
        const QString file = fx.create(staff(100));
        Window w(fx.dir());
        QVERIFY(w.create());
        QVERIFY(w.show());
        w.showGrids();
        QLineEdit *room = w.field(R::Korkab);
        room->setFocus();
        room->selectAll();
        typeText(room, QStringLiteral("314"));
        // Typing alone puts the table into Edit, with no click on the navigator; the post below
        // depends on it.
        QCOMPARE(w.form.Table1().state(), Dataset::State::Edit);

        // The other program is committing: even reading waits for it.
        DriverProcess other;
        QVERIFY(other.start(
            fx.dir(), {QStringLiteral("hold"), QStringLiteral("exclusive"), QStringLiteral("5")}));
        QVERIFY2(!other.waitForLine(QStringLiteral("held")).isNull(),
                 qPrintable(other.transcript()));
        QElapsedTimer clock;
        clock.start();
        w.press(B::Post);
        // The repaints are made while the lock is held, so that painting which has to read the
        // file counts towards the time limit too. They must not add a box to the one from the
        // post.
        w.grid()->viewport()->repaint();
        w.form.repaint();
        QVERIFY2(clock.elapsed() < HangMs, "the window hung");
        QCOMPARE(w.boxes.boxes().size(), 1);
        QVERIFY2(w.boxes.texts().first().contains(QLatin1String("locked")),
                 qPrintable(w.boxes.texts().first()));
        // The typed text and the Edit state survive the failure, which is why the second click on
        // Post below can store the value without typing it again.
        QCOMPARE(room->text(), QStringLiteral("314"));
        QCOMPARE(w.form.Table1().state(), Dataset::State::Edit);

        other.send("release");
        QVERIFY(!other.waitForLine(QStringLiteral("released")).isNull());
        QVERIFY(other.finish());
        w.press(B::Post);
        // Still the one box from the first attempt: the second post went through silently. The
        // window never moved from the first row, so the change is expected in row 0.
        QCOMPARE(w.boxes.boxes().size(), 1);
        QCOMPARE(w.form.Table1().state(), Dataset::State::Browse);
        QList<FixtureRow> expected = staff(100);
        expected[0][R::Korkab] = QStringLiteral("314");
        const QString why = FileCheck::problems(file, expected);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(w.grid()->model()->data(w.grid()->model()->index(50, R::Fio)).toString(),
                 QStringLiteral("Сотрудник 50"));
    }

    // Rows that cannot be read while another program holds the file show as empty, and the
    // user is told why once, after the move or scroll that met them, not once per cell.
    void unreadableRowsAreToldOnce_data()
    {
        QTest::addColumn<bool>("scroll");
        QTest::newRow("move to the last row") << false;
        QTest::newRow("scroll the grid to its end") << true;
    }

    void unreadableRowsAreToldOnce()
    {
        QFETCH(bool, scroll);
        Fixture fx;
        fx.create(staff(300));
        Window w(fx.dir());
        QVERIFY(w.create());
        QVERIFY(w.show());
        w.showGrids();
        QTableView *grid = w.grid();
        // Asks the model directly, so a row's text can be checked whether or not the grid has that
        // row in view.
        const auto cell = [grid](int row) {
            return grid->model()->data(grid->model()->index(row, R::Fio)).toString();
        };
        // Proves that reading works before the lock is taken. With 300 rows the last one lies far
        // beyond the rows first shown, so reaching it needs the file again.
        QCOMPARE(cell(0), QStringLiteral("Сотрудник 0"));

        DriverProcess other;
        QVERIFY(other.start(
            fx.dir(), {QStringLiteral("hold"), QStringLiteral("exclusive"), QStringLiteral("5")}));
        QVERIFY2(!other.waitForLine(QStringLiteral("held")).isNull(),
                 qPrintable(other.transcript()));
        if (scroll)
            grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        else
            w.press(B::Last);
        // The box comes after the move or scroll, not necessarily within it, so the test keeps the
        // event loop running until it appears, for up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(w.boxes.boxes().size(), 1, 10000);
        QVERIFY2(w.boxes.texts().first().contains(QLatin1String("locked")),
                 qPrintable(w.boxes.texts().first()));
        QCOMPARE(cell(299), QString());
        // Only the move changes the current record, to row 299, whose field is then blank. After a
        // scroll the current record is still the first row.
        if (!scroll)
            QCOMPARE(w.field(R::Fio)->text(), QString());
        // Painting again shows blanks without another box.
        for (int i = 0; i < 3; ++i) {
            grid->viewport()->repaint();
            w.form.repaint();
            QTest::qWait(50);
        }
        QCOMPARE(w.boxes.boxes().size(), 1);

        other.send("release");
        QVERIFY(!other.waitForLine(QStringLiteral("released")).isNull());
        QVERIFY(other.finish());
        // The direction is chosen so that there is a row to go to: after a scroll the current row
        // is 0 and Next leads to 1, after Last it is 299 and Prior leads to 298, as the field
        // check below expects.
        w.press(scroll ? B::Next : B::Prior); // a move reads the file afresh
        QCOMPARE(cell(299), QStringLiteral("Сотрудник 299"));
        if (!scroll)
            QCOMPARE(w.field(R::Fio)->text(), QStringLiteral("Сотрудник 298"));
        // Gives a late box time to show up before the count is taken.
        QTest::qWait(50);
        QCOMPARE(w.boxes.boxes().size(), 1);
    }
};

// The tests create widgets, so they need the full application object that QTEST_MAIN sets up, not
// the one without a GUI.
QTEST_MAIN(TestWindowFaults)
#include "tst_windowfaults.moc"
