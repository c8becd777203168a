/*
 * Drives the directory window and the search window together with key presses, mouse clicks and
 * window activations, then checks what the fields, lists, dataset and cursor show. Most tests
 * build a Windows of their own over a table filled from rows(), show the directory, open the
 * search with F5, type criteria and press a button or key. The order matters: coming from the
 * directory window empties the search fields, so criteria are typed after F5, and a ModalBoxes is
 * in place before a step whose error boxes are counted. The outcome is read from which dataset
 * DataSource1 points to, the table or the query, and from the directory's own edit fields.
 */
#include "Browser.h"
#include "Fixture.h"
#include "ModalBoxes.h"
#include "Typing.h"
#include "app/ErrorBoundary.h"
#include "app/SiteAddress.h"
#include "core/SubscriberRecord.h"
#include "widgets/BevelPanel.h"
#include "widgets/LinkLabel.h"
#include "windows/PickListModel.h"
#include "windows/Unit4.h"
#include "windows/Unit6.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QCursor>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <stdexcept>

using R = SubscriberRecord;

namespace {

// Expected values throughout the tests follow from these five rows and their order. "Кадры" stands
// in rows 0 and 3 and "кадры" in row 4, so the department list has four entries and a search for
// "Кадры" finds two rows. Row 1 has no e-mail, so that list has four entries too. Changing a row
// means checking the lists, row counts and record numbers compared below.
QList<FixtureRow> rows()
{
    return {
        Fixture::row(
            {"Киев", "Кадры", "Начальник", "Иваненко И.И.", "2341001", "101", "12", "a@x"}),
        Fixture::row({"Киев", "Бухгалтерия", "Бухгалтер", "Петренко М.П.", "2341002", "102", "14"}),
        Fixture::row(
            {"Львов", "Сбыт", "Менеджер", "Сидоренко О.С.", "2451103", "203", "21", "c@x"}),
        Fixture::row({"Одесса", "Кадры", "Инженер", "Коваль А.В.", "7111204", "304", "305", "d@x"}),
        Fixture::row({"Киев", "кадры", "Инженер", "Шевчук О.Н.", "2341005", "105", "3", "e@x"}),
    };
}

// The directory and search windows over a folder of their own, as start-up makes them.
struct Windows
{
    // Takes other content for tests that need it, such as an empty table. FormCreate runs inside
    // the error boundary, and a failure ends the whole program through qFatal, because no check
    // made over an unopened table would mean anything.
    explicit Windows(const QList<FixtureRow> &content = rows())
    {
        // The members, windows included, are constructed before this body runs, so the table is
        // written after the forms exist but before FormCreate opens it.
        fx.create(content);
        if (!ErrorBoundary::run([this] { form4.FormCreate(); }))
            qFatal("the directory window did not open its table");
    }

    // Returns false when the window has not become active within Qt's default wait, so callers
    // wrap it in QVERIFY. Offered lists are closed first, as a real click into another window
    // would do.
    static bool activate(QWidget *window)
    {
        closeOfferedLists();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }

    // Has to come before pressF5, which sends its key to the shown and active directory window.
    bool showDirectory()
    {
        form4.show();
        return activate(&form4);
    }

    // "Поиск" by its key in the directory window.
    bool pressF5()
    {
        // The directory is made active first, so what follows F5 is a move from one of the
        // program's windows to the other, which is what empties the fields and builds the lists.
        if (!activate(&form4))
            return false;
        QTest::keyClick(&form4, Qt::Key_F5);
        return QTest::qWaitForWindowActive(&form6);
    }

    // Numbers run from 1 to 7, matching the object names. They do not match the label numbers:
    // ComboBox4, for instance, stands beside Label6.
    QComboBox *field(int number)
    {
        return form6.findChild<QComboBox *>(QStringLiteral("ComboBox%1").arg(number));
    }

    // Reads the entries in the order the box holds them. The comparisons rely on that order, which
    // is that of first appearance in the table.
    QStringList list(int number)
    {
        QStringList items;
        QComboBox *box = field(number);
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }

    // The seven criteria in field order, as typed or picked, for comparison with noTexts in one
    // step.
    QStringList texts()
    {
        QStringList texts;
        for (int i = 1; i <= 7; ++i)
            texts << field(i)->currentText();
        return texts;
    }

    // The user's click into another field or window first closes the list a field offers.
    static void closeOfferedLists()
    {
        // Asks again after each close, because closing one popup can leave another one active; the
        // loop ends when Qt reports none.
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }

    // Replaces the field's text by key presses, so completion reacts as it does for a user. A list
    // of matching entries may still be open on return, and a test that sends a key to the field
    // afterwards has to close it first.
    void type(int number, const QString &text)
    {
        closeOfferedLists();
        field(number)->setFocus();
        // Without this the new text would be added to what the field already holds.
        field(number)->clearEditText();
        typeText(field(number), text);
    }

    // Qt Test delivers the click straight to the button and does not activate the window on the
    // way, so tests about coming back to the window call activate themselves first.
    void clickSearch() { QTest::mouseClick(button("Button1"), Qt::LeftButton); }

    QPushButton *button(const char *name)
    {
        return form6.findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // The directory's edit fields show the current row of whichever dataset is bound, so they tell
    // what the user sees after a search. Field 1 holds the department and field 3 the person's
    // name.
    QLineEdit *directoryField(int number)
    {
        return form4.findChild<QLineEdit *>(QStringLiteral("DBEdit%1").arg(number));
    }

    // Declaration order matters. The folder exists before cwd takes its path, and form6 is a
    // reference obtained from form4. Destruction runs the other way, so the windows go before the
    // folder they work in.
    Fixture fx;
    WorkingDirectory cwd{fx.dir()};
    TForm4 form4;
    TForm6 &form6 = form4.searchWindow();
};

// Seven default strings, one for each criterion, equal to what texts() returns when the fields are
// empty.
const QStringList noTexts(7);

// The program-wide cursor as the user sees it: the wait cursor, or none set over the windows'
// own.
QString overrideCursor()
{
    // Qt returns null here when no override cursor is set. That is a result of its own, since the
    // tests check that the wait cursor has been taken away again.
    const QCursor *cursor = QGuiApplication::overrideCursor();
    if (!cursor)
        return QStringLiteral("none");
    // An unexpected shape is reported by its number, so a failed comparison shows which cursor was
    // found.
    return cursor->shape() == Qt::WaitCursor ? QStringLiteral("wait")
                                             : QStringLiteral("other %1").arg(cursor->shape());
}

// The cursor while the directory's binding changes in the middle of an operation, and while
// an error box is open.
struct CursorWatch
{
    // Two ways of sampling are needed. While an operation runs without returning to the event loop
    // no timer fires, so the cursor is read at each change notification. An error box runs an
    // event loop of its own, so there the timer does the reading.
    explicit CursorWatch(DataSource &source)
    {
        // The context object is the receiver of both connections, so they end with the watch even
        // though the data source lives on.
        QObject::connect(&source, &DataSource::changed, &context,
                         [this] { duringWork << overrideCursor(); });
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, &context, [this] {
            // Samples only while a message box is the active modal widget; ticks before or after
            // it add nothing to the list.
            if (qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                duringBox << overrideCursor();
        });
        poll.start();
    }

    // Both lists get one entry per sample, so their lengths vary from run to run. Tests compare
    // their content and not their size.
    QObject context;
    QTimer poll;
    QStringList duringWork;
    QStringList duringBox;
};

// A window of some other program on the same desktop: focus going there and coming back is
// not a move between the program's own windows.
struct OtherProgram
{
    bool activate()
    {
        // The window is a plain QWindow with no widget behind it, so while it has the focus none
        // of the program's widget windows is the active one.
        window.resize(100, 100);
        window.show();
        window.requestActivate();
        return QTest::qWaitForWindowActive(&window);
    }

    QWindow window;
};

} // namespace

// Qt Test runs the private slots in the order they stand here and calls a slot ending in _data
// first to supply the rows for its partner. A test that needs the windows makes a new Windows for
// each row, so no row sees the table or the typed text of another.
class TestSearchWindow final : public QObject
{
    Q_OBJECT

private slots:
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect"); // relative to the parent's client area
        // True for labels that take their size from the text. Their width depends on the fonts of
        // the machine, so only the position is compared exactly.
        QTest::addColumn<bool>("sizedByText");
        QTest::newRow("Panel2") << "Panel2" << QRect(0, 0, 532, 35) << false;
        QTest::newRow("Label8") << "Label8" << QRect(16, 9, 495, 20) << false;
        // The three bands fill the window's height without a gap: 35 for the top panel, 193 for
        // this group and 45 for the bottom panel make 273, the height checked in layout().
        QTest::newRow("GroupBox1") << "GroupBox1" << QRect(0, 35, 532, 193) << false;
        QTest::newRow("Label1") << "Label1" << QRect(56, 24, 43, 13) << true;
        QTest::newRow("Label2") << "Label2" << QRect(32, 46, 68, 13) << true;
        QTest::newRow("Label3") << "Label3" << QRect(72, 74, 31, 13) << true;
        QTest::newRow("Label6") << "Label6" << QRect(48, 96, 49, 13) << true;
        QTest::newRow("Label4") << "Label4" << QRect(16, 120, 86, 13) << true;
        QTest::newRow("Label7") << "Label7" << QRect(8, 140, 99, 13) << true;
        QTest::newRow("Label5") << "Label5" << QRect(48, 168, 56, 13) << true;
        for (int i = 0; i < 7; ++i) {
            const QByteArray name = "ComboBox" + QByteArray::number(i + 1);
            // The fields stand 24 pixels apart: the first at y 16, the last at 16 + 24 * 6 = 160.
            // With a height of 21 that leaves 3 pixels between neighbours.
            QTest::newRow(name) << QString::fromLatin1(name) << QRect(120, 16 + 24 * i, 400, 21)
                                << false;
        }
        QTest::newRow("Panel1") << "Panel1" << QRect(0, 228, 532, 45) << false;
        QTest::newRow("Button1") << "Button1" << QRect(160, 12, 75, 25) << false;
        QTest::newRow("Button2") << "Button2" << QRect(304, 12, 75, 25) << false;
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QFETCH(bool, sizedByText);
        Windows w;
        w.form6.show();
        // Geometry is read only once the window is exposed, when its layout has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(&w.form6));
        QCOMPARE(w.form6.size(), QSize(532, 273));
        auto *widget = w.form6.findChild<QWidget *>(name);
        QVERIFY(widget);
        const QRect actual = widget->geometry();
        QCOMPARE(actual.topLeft(), rect.topLeft());
        if (sizedByText) {
            QVERIFY(actual.width() >= rect.width());
            QVERIFY(actual.height() >= rect.height());
            // The listed width is a lower limit; the label must also be as wide as its own text
            // asks for with the font in use.
            QVERIFY(actual.width() >= widget->sizeHint().width()); // never cut off
        } else {
            QCOMPARE(actual.size(), rect.size());
        }
    }

    void panelsFollowTheWindowSize()
    {
        Windows w;
        w.form6.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form6));
        w.form6.resize(700, 400);
        // The new layout may arrive later than resize() returns, so the first comparison is
        // retried; once it holds, the others are made directly. The bottom panel keeps its 45
        // pixels and starts at 400 - 45 = 355, and the group gets what is left, 400 - 35 - 45 =
        // 320.
        QTRY_COMPARE(w.form6.findChild<QWidget *>("Panel1")->geometry(), QRect(0, 355, 700, 45));
        QCOMPARE(w.form6.findChild<QWidget *>("Panel2")->geometry(), QRect(0, 0, 700, 35));
        QCOMPARE(w.form6.findChild<QWidget *>("GroupBox1")->geometry(), QRect(0, 35, 700, 320));
        // The fields keep their place and size inside the group.
        QCOMPARE(w.field(7)->geometry(), QRect(120, 160, 400, 21));
        QCOMPARE(w.button("Button2")->geometry(), QRect(304, 12, 75, 25));
    }

    void captionsFontsAndTabOrder()
    {
        Windows w;
        QCOMPARE(w.form6.windowTitle(), QStringLiteral("Расширенный поиск абонентов"));
        QCOMPARE(w.form6.font().pixelSize(), 11);
        auto *group = w.form6.findChild<QGroupBox *>("GroupBox1");
        QCOMPARE(group->title(), QStringLiteral("Поиск по"));
        QCOMPARE(w.button("Button1")->text(), QStringLiteral("Искать "));
        QCOMPARE(w.button("Button2")->text(), QStringLiteral("Закрыть"));
        QCOMPARE(w.form6.findChild<QLabel *>("Label8")->text(),
                 QStringLiteral("Пример программы с сайта ") + SiteAddress());
        // The captions go by label number, which is not the order on screen. By position Label6
        // stands beside ComboBox4, Label4 beside ComboBox5, Label7 beside ComboBox6 and Label5
        // beside ComboBox7. So field 4 is the e-mail and field 7 the room.
        const QStringList captions = {"Отделу",         "Должности", "ФИО",
                                      "Гор. телефону",  "Кабинету",  "E-mail(у)",
                                      "Внутр. телефону"};
        for (int i = 0; i < 7; ++i) {
            auto *label = w.form6.findChild<QLabel *>(QStringLiteral("Label%1").arg(i + 1));
            QCOMPARE(label->text(), captions[i]);
            QCOMPARE(label->font().pixelSize(), 11);
            QVERIFY(label->font().bold());
            QCOMPARE(label->palette().color(QPalette::WindowText).rgb(), qRgb(0, 0, 128));
        }
        for (const char *name : {"Button1", "Button2"}) {
            QCOMPARE(w.button(name)->font().pixelSize(), 13);
            QVERIFY(w.button(name)->font().bold());
            QCOMPARE(w.button(name)->cursor().shape(), Qt::PointingHandCursor);
        }
        QCOMPARE(group->font().pixelSize(), 11);
        QVERIFY(group->font().bold());
        // The group's title is black while the labels inside it are dark blue, so the labels'
        // colour must not come from the group.
        QCOMPARE(group->palette().color(QPalette::WindowText).rgb(), qRgb(0, 0, 0));
        for (const char *name : {"Panel1", "Panel2"}) {
            auto *panel = w.form6.findChild<BevelPanel *>(name);
            QCOMPARE(panel->outerBevel(), BevelPanel::Bevel::Raised);
            QCOMPARE(panel->innerBevel(), BevelPanel::Bevel::Lowered);
        }

        for (int i = 1; i <= 7; ++i) {
            QComboBox *box = w.field(i);
            QVERIFY(box->isEditable());
            // The fields take the group's font.
            QCOMPARE(box->font().pixelSize(), 11);
            QVERIFY(box->font().bold());
        }
    }

    // Nine stops are recorded, the seven fields and the two buttons. The first is read before Tab
    // is pressed, so the test also shows that F5 leaves the focus in ComboBox1.
    void tabOrder()
    {
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        QStringList order;
        for (int i = 0; i < 9; ++i) {
            QWidget *focus = QApplication::focusWidget();
            // If the focus is in the line edit inside an editable combo box, its parent is
            // recorded, as the expected names are those of the boxes.
            if (qobject_cast<QLineEdit *>(focus))
                focus = focus->parentWidget();
            order << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        QCOMPARE(order, QStringList({"ComboBox1", "ComboBox2", "ComboBox3", "ComboBox4",
                                     "ComboBox5", "ComboBox6", "ComboBox7", "Button1", "Button2"}));
    }

    void pickListModel()
    {
        PickListModel model;
        // Checks the model's own consistency whenever it signals a change, in addition to the
        // comparisons below.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QCOMPARE(model.rowCount(), 0);

        PickList list;
        // The second "Кадры" is a duplicate and is dropped, while "кадры" counts as another value.
        // Four insertions therefore give three rows, in order of first appearance.
        for (const char *text : {"Кадры", "Бухгалтерия", "кадры", "Кадры"})
            list.insert(QByteArrayView(text));
        model.setList(std::move(list));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.rowCount(model.index(0)), 0); // a flat list
        QCOMPARE(model.data(model.index(1)).toString(), QStringLiteral("Бухгалтерия"));
        QCOMPARE(model.data(model.index(2), Qt::EditRole).toString(), QStringLiteral("кадры"));
        QVERIFY(!model.data(model.index(0), Qt::DecorationRole).isValid());
        QVERIFY(!model.data(QModelIndex()).isValid());
        // Row 3 is one past the end, so this index and the default one above must both give no
        // data.
        QVERIFY(!model.data(model.index(3)).isValid());

        // Replacing a filled list by an empty one must be announced as a reset as well, or views
        // would keep showing the old rows.
        model.setList(PickList());
        QCOMPARE(resets.size(), 2);
        QCOMPARE(model.rowCount(), 0);
    }

    // Follows one complete round: F5 builds the lists, an entry is picked with the mouse, the
    // search binds the query to the directory window, and the first menu action binds the table
    // again.
    void searchFromPickToAllRecords()
    {
        Windows w;
        // Attached before the first activation, so that filling the lists is checked too.
        QAbstractItemModelTester tester(w.field(1)->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        ModalBoxes boxes;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        QVERIFY(w.form6.isVisible());
        QVERIFY(!QApplication::activeModalWidget()); // modeless

        // The activation built the lists and emptied the fields.
        QCOMPARE(w.list(1), QStringList({"Кадры", "Бухгалтерия", "Сбыт", "кадры"}));
        QCOMPARE(w.list(3), QStringList({"Иваненко И.И.", "Петренко М.П.", "Сидоренко О.С.",
                                         "Коваль А.В.", "Шевчук О.Н."}));
        QCOMPARE(w.list(4), QStringList({"a@x", "c@x", "d@x", "e@x"})); // the blank left out
        // ComboBox6 holds the internal telephone numbers, in row order; all five differ, so none
        // is merged.
        QCOMPARE(w.list(6), QStringList({"101", "102", "203", "304", "105"}));
        QCOMPARE(w.texts(), noTexts);
        // The pass left the directory window on the table's last row.
        QCOMPARE(w.form4.Table1().recNo(), 4);
        QCOMPARE(w.directoryField(3)->text(), QStringLiteral("Шевчук О.Н."));

        // Pick "Кадры" from the drop-down list of the department field.
        QComboBox *department = w.field(1);
        department->showPopup();
        QAbstractItemView *view = department->view();
        QTRY_VERIFY(view->isVisible());
        const QRect item = view->visualRect(view->model()->index(0, 0));
        // An item view takes its mouse events in the viewport, and visualRect is given in viewport
        // coordinates, so the click is sent there and not to the view itself.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(department->currentText(), QStringLiteral("Кадры"));

        w.clickSearch();
        QVERIFY(boxes.boxes().isEmpty());
        QVERIFY(!w.form6.isVisible());
        QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Query());
        // Only that department, exactly as written: not the row of "кадры".
        QCOMPARE(w.form4.Query().rowCount(), 2);
        QCOMPARE(w.directoryField(3)->text(), QStringLiteral("Иваненко И.И."));
        // Search results can be looked at but not edited; the same field becomes editable again
        // once the table is back.
        QVERIFY(w.directoryField(3)->isReadOnly());
        w.form4.Query().last();
        QCOMPARE(w.directoryField(3)->text(), QStringLiteral("Коваль А.В."));
        QCOMPARE(w.directoryField(1)->text(), QStringLiteral("Кадры"));

        // "Все записи" brings the editable table back at its first row.
        w.form4.findChild<QMenuBar *>("MainMenu1")->actions().at(0)->trigger();
        QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Table1());
        QCOMPARE(w.form4.Table1().recNo(), 0);
        QCOMPARE(w.directoryField(3)->text(), QStringLiteral("Иваненко И.И."));
        QVERIFY(!w.directoryField(3)->isReadOnly());
    }

    void failedSearchKeepsTheWindowOpen_data()
    {
        QTest::addColumn<QString>("department");
        QTest::addColumn<bool>("removeFile");
        // The file is still there in this row; having no criterion is enough to make the search
        // fail.
        QTest::newRow("every field empty") << QString() << false;
        QTest::newRow("directory file gone") << QStringLiteral("Сбыт") << true;
    }

    // Both causes must end the same way: one critical box, the search window still open with its
    // text, and a directory window bound to a query that is not active.
    void failedSearchKeepsTheWindowOpen()
    {
        QFETCH(QString, department);
        QFETCH(bool, removeFile);
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        if (!department.isEmpty())
            w.type(1, department);
        // The file goes only after F5 has built the lists, so it is the search that fails and not
        // the activation.
        if (removeFile)
            QVERIFY(QFile::remove(w.fx.path()));
        ModalBoxes boxes;
        w.clickSearch();

        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("Zoriz Odizo"));
        QCOMPARE(boxes.boxes().first().icon, QMessageBox::Critical);
        QVERIFY(!boxes.boxes().first().text.isEmpty());
        QVERIFY(w.form6.isVisible());
        // Coming back from the error box is no activation: the criterion is still there.
        QVERIFY(Windows::activate(&w.form6));
        QCOMPARE(w.field(1)->currentText(), department);
        // The directory window shows no row, not the table it showed before.
        QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Query());
        QVERIFY(!w.form4.Query().isActive());
        QCOMPARE(w.directoryField(3)->text(), QString());
    }

    void activation_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("activated");
        QTest::newRow("from the directory window") << "directory" << true;
        QTest::newRow("from another program") << "other" << false;
        QTest::newRow("from another program through the directory window")
            << "other,directory" << true;
        QTest::newRow("from an error box") << "box" << false;
        QTest::newRow("closed and shown again") << "closed" << true;
    }

    // Each row describes a way out of the search window and back. The text typed beforehand and a
    // record added behind the lists' back then tell whether the return counted as an activation:
    // both the fields and the lists must have changed, or neither.
    void activation()
    {
        QFETCH(QString, path);
        QFETCH(bool, activated);
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        w.type(1, QStringLiteral("Сбыт"));
        w.type(7, QStringLiteral("21"));
        // A row the lists do not hold yet shows whether they were built again.
        TableDataset &table = w.form4.Table1();
        // The new department "Склад" is in none of the five rows, so a rebuilt list ends with it
        // and a kept one still has four entries.
        table.append();
        table.setFieldText(R::Viddil, QStringLiteral("Склад"));
        table.post();

        OtherProgram other;
        ModalBoxes boxes;
        // The steps are taken from left to right, so "other,directory" visits the foreign window
        // first and the directory second. The search window is activated after the last step in
        // each case.
        for (const QString &step : path.split(QLatin1Char(','))) {
            if (step == QLatin1String("directory")) {
                QVERIFY(Windows::activate(&w.form4));
            } else if (step == QLatin1String("other")) {
                QVERIFY(other.activate());
            } else if (step == QLatin1String("box")) {
                // Raises a real error box through the same boundary the program's actions use. The
                // box belongs to the program, yet returning from it must leave the criteria alone.
                ErrorBoundary::run([] { throw std::runtime_error("Сбой"); });
                QCOMPARE(boxes.boxes().size(), 1);
            } else if (step == QLatin1String("closed")) {
                w.form6.close();
                QVERIFY(!w.form6.isVisible());
                // Closing and showing again starts afresh even though the path names no visit to
                // the directory window.
                w.form6.show();
            }
        }
        QVERIFY(Windows::activate(&w.form6));

        if (activated) {
            QCOMPARE(w.texts(), noTexts);
            QCOMPARE(w.list(1), QStringList({"Кадры", "Бухгалтерия", "Сбыт", "кадры", "Склад"}));
        } else {
            QCOMPARE(w.field(1)->currentText(), QStringLiteral("Сбыт"));
            QCOMPARE(w.field(7)->currentText(), QStringLiteral("21"));
            QCOMPARE(w.list(1), QStringList({"Кадры", "Бухгалтерия", "Сбыт", "кадры"}));
        }
        // Guards against an error box that no step asked for, for example from building the lists
        // again.
        QCOMPARE(boxes.boxes().size(), path.contains(QLatin1String("box")) ? 1 : 0);
    }

    void searchRightAfterComingBackFindsEveryFieldEmpty()
    {
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        w.type(1, QStringLiteral("Сбыт"));
        QVERIFY(Windows::activate(&w.form4));
        ModalBoxes boxes;
        // Clicking "Искать " in the inactive window activates it first, which empties the
        // fields before the button sees the click.
        QVERIFY(Windows::activate(&w.form6));
        w.clickSearch();
        // "Сбыт" was typed before leaving, so a search with the old text would have found a row
        // and closed the window. The one error box shows that the fields were already empty when
        // the click arrived.
        QCOMPARE(boxes.boxes().size(), 1);
        QVERIFY(w.form6.isVisible());
        QCOMPARE(w.texts(), noTexts);
        QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Query());
        QCOMPARE(w.directoryField(3)->text(), QString());
    }

    void failedListsLeaveTheFieldsAsTheyWere()
    {
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        w.type(2, QStringLiteral("Менеджер"));
        QVERIFY(Windows::activate(&w.form4));
        // The table cannot be opened again.
        w.form4.Table1().close();
        // Both steps are needed: closing the table makes the activation open it again, and
        // removing the file makes that fail.
        QVERIFY(QFile::remove(w.fx.path()));

        ModalBoxes boxes;
        // Windows::activate would wait for the search window to be active, but here an error box
        // comes up during the activation. The test therefore waits for the box.
        w.form6.activateWindow();
        QTRY_COMPARE(boxes.boxes().size(), 1);
        QVERIFY(boxes.boxes().first().text.contains(QStringLiteral("Redezo.db")));
        QCOMPARE(w.field(2)->currentText(), QStringLiteral("Менеджер"));
        // A failure must not leave half the work done: neither the typed text nor the old entries
        // may be lost.
        QCOMPARE(w.list(1), QStringList({"Кадры", "Бухгалтерия", "Сбыт", "кадры"}));
        // Coming back from the box does not try again.
        QVERIFY(Windows::activate(&w.form6));
        QCOMPARE(boxes.boxes().size(), 1);
    }

    void emptyTableGivesEmptyLists()
    {
        // The explicit empty list replaces the default rows(), giving a table file without
        // records.
        Windows w(QList<FixtureRow>{});
        ModalBoxes boxes;
        // As a caller outside the event loop would, with the window never shown.
        w.form6.FormActivate();
        for (int i = 1; i <= 7; ++i)
            QCOMPARE(w.field(i)->count(), 0);
        QCOMPARE(w.texts(), noTexts);
        // A table without records is an ordinary case and must not be reported as an error.
        QVERIFY(boxes.boxes().isEmpty());
    }

    void typedTextStaysAsTyped_data()
    {
        QTest::addColumn<int>("leaveBy");
        // Leaving a field by either key could change its text. An editable combo box can complete
        // the text to a listed entry, and by default it adds new text to its list on Return.
        QTest::newRow("Tab") << int(Qt::Key_Tab);
        QTest::newRow("Return") << int(Qt::Key_Return);
    }

    void typedTextStaysAsTyped()
    {
        QFETCH(int, leaveBy);
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        // Differs from the list's "Кадры" and "кадры" only in letter case.
        w.type(1, QStringLiteral("КАДРЫ"));
        // The key goes to whatever has the focus after typing, as a key press on the desktop
        // would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(leaveBy));
        QCOMPARE(w.field(1)->currentText(), QStringLiteral("КАДРЫ"));
        QCOMPARE(w.list(1).size(), 4); // nothing added to the list

        ModalBoxes boxes;
        w.clickSearch();
        QVERIFY(boxes.boxes().isEmpty());
        QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Query());
        // Three rows differ from the criterion only in letter case, so finding none proves an
        // exact comparison. It also shows that a search without a match is a success: no box, and
        // the query is bound.
        QCOMPARE(w.form4.Query().rowCount(), 0);
    }

    // Enter runs the focused button, "Искать " from a criterion; Escape closes as "Закрыть"
    // does. The keypad's Enter is Enter too.
    void keysRunTheButtons_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("focus"); // a criterion, or a button by name
        QTest::addColumn<bool>("searched");
        const int none = Qt::NoModifier;
        // Qt reports the keypad's Enter as Key_Enter with the keypad modifier and the main one as
        // Key_Return, so both combinations need rows of their own.
        const int keypad = Qt::KeypadModifier;
        const QString criterion = QStringLiteral("criterion");
        QTest::newRow("Return in a criterion") << int(Qt::Key_Return) << none << criterion << true;
        QTest::newRow("keypad Enter in a criterion")
            << int(Qt::Key_Enter) << keypad << criterion << true;
        QTest::newRow("Return on Искать") << int(Qt::Key_Return) << none << "Button1" << true;
        QTest::newRow("keypad Enter on Искать")
            << int(Qt::Key_Enter) << keypad << "Button1" << true;
        QTest::newRow("Return on Закрыть") << int(Qt::Key_Return) << none << "Button2" << false;
        QTest::newRow("keypad Enter on Закрыть")
            << int(Qt::Key_Enter) << keypad << "Button2" << false;
        QTest::newRow("Escape in a criterion") << int(Qt::Key_Escape) << none << criterion << false;
    }

    void keysRunTheButtons()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, focus);
        QFETCH(bool, searched);
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        w.type(1, QStringLiteral("Кадры"));
        // The text just typed may have opened a list of matching entries, and the key would belong
        // to that list. With it closed, the key acts on the field or button.
        Windows::closeOfferedLists();
        // The criterion rows keep the focus that type() left in field 1; the others move it to the
        // named button.
        if (focus != QLatin1String("criterion"))
            w.button(qPrintable(focus))->setFocus();
        ModalBoxes boxes;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                        Qt::KeyboardModifiers(modifiers));
        QVERIFY(boxes.boxes().isEmpty());
        QVERIFY(!w.form6.isVisible());
        // The window is hidden in both cases, so the bound dataset is what tells a search from a
        // plain close.
        if (searched) {
            QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Query());
            QCOMPARE(w.form4.Query().rowCount(), 2);
            QCOMPARE(w.directoryField(1)->text(), QStringLiteral("Кадры"));
        } else {
            QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Table1());
        }
    }

    // In an open list, the entries offered while typing or the field's own, Enter picks the
    // entry and Escape closes the list; the window stays, and only the next key, in the field,
    // searches or closes it. The keypad's Enter as the main one.
    void keysInAnOpenListStayInTheList_data()
    {
        QTest::addColumn<bool>("offered"); // the entries offered while typing, or the field's list
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Two kinds of list and three keys give six rows.
        for (const bool offered : {true, false}) {
            const char *list = offered ? "offered entries" : "the field's list";
            QTest::addRow("Return in %s", list)
                << offered << int(Qt::Key_Return) << int(Qt::NoModifier);
            QTest::addRow("keypad Enter in %s", list)
                << offered << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
            QTest::addRow("Escape in %s", list)
                << offered << int(Qt::Key_Escape) << int(Qt::NoModifier);
        }
    }

    void keysInAnOpenListStayInTheList()
    {
        // The same key is pressed twice. The first press must affect the open list alone, the
        // second one must reach the window, and the state is compared after each.
        QFETCH(bool, offered);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        QComboBox *department = w.field(1);
        QAbstractItemView *list = nullptr;
        if (offered) {
            // "адр" occurs inside both "Кадры" and "кадры" but is neither of them, so typing it
            // opens the completer's popup and leaves a text that a picked entry visibly replaces.
            w.type(1, QStringLiteral("адр"));
            list = department->completer()->popup();
        } else {
            department->setFocus();
            department->showPopup();
            list = department->view();
        }
        QTRY_VERIFY(list->isVisible());
        // Keys go where the desktop sends them: to the open list while there is one.
        const auto press = [](Qt::Key pressed, int held) {
            // With no widget given, Qt Test works out the receiver at each press and prefers an
            // open popup. One helper therefore reaches the list the first time and the field the
            // second time.
            QTest::keyClick(static_cast<QWidget *>(nullptr), pressed, Qt::KeyboardModifiers(held));
        };
        const bool picks = key != Qt::Key_Escape;
        if (picks) // the first entry, "Кадры" in both lists
            list->setCurrentIndex(list->model()->index(0, 0));
        ModalBoxes boxes;
        press(Qt::Key(key), modifiers);
        QTRY_VERIFY(!list->isVisible());
        QVERIFY(w.form6.isVisible());
        QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Table1());
        // Picking gives "Кадры" from either list. Escape leaves what was there before: "адр" where
        // it was typed, and nothing where the field's own list was opened over an empty field.
        QCOMPARE(department->currentText(), picks     ? QStringLiteral("Кадры")
                                            : offered ? QStringLiteral("адр")
                                                      : QString());
        // The second press relies on this: with the list gone, the key goes to the focused field.
        QCOMPARE(QApplication::focusWidget(), department);

        press(Qt::Key(key), modifiers);
        QVERIFY(boxes.boxes().isEmpty());
        QVERIFY(!w.form6.isVisible());
        if (picks) {
            QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Query());
            // The picked "Кадры" was the criterion. Had the typed "адр" been searched for, no row
            // would match.
            QCOMPARE(w.form4.Query().rowCount(), 2);
        } else {
            QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Table1());
        }
    }

    // A proper part of a listed value is searched for as typed; the entries holding it are
    // offered below the field, and picking one makes it the criterion.
    void typedPartIsNotCompletedButOffered()
    {
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        QComboBox *department = w.field(1);
        w.type(1, QStringLiteral("Кад"));
        QCOMPARE(department->currentText(), QStringLiteral("Кад"));
        // Inline completion would add the rest of an entry, "ры" here, as selected text. No
        // selection means the field holds just what was typed.
        QCOMPARE(department->lineEdit()->selectedText(), QString());

        ModalBoxes boxes;
        w.clickSearch();
        QVERIFY(boxes.boxes().isEmpty());
        QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Query());
        QCOMPARE(w.form4.Query().rowCount(), 0); // no department is called "Кад"

        // The search above hid the window, so it is opened again; this activation also empties the
        // field of "Кад".
        QVERIFY(w.pressF5());
        w.type(1, QStringLiteral("адр"));
        QCOMPARE(department->currentText(), QStringLiteral("адр"));
        QCompleter *completer = department->completer();
        QAbstractItemView *offered = completer->popup();
        QTRY_VERIFY(offered->isVisible());
        QStringList entries;
        for (int i = 0; i < offered->model()->rowCount(); ++i)
            entries << offered->model()->index(i, 0).data().toString();
        QCOMPARE(entries, QStringList({"Кадры", "кадры"})); // holding the text, letter case kept
        // Offering entries must not touch the criterion; it changes only when one is picked.
        QCOMPARE(department->currentText(), QStringLiteral("адр"));
        const QRect item = offered->visualRect(offered->model()->index(0, 0));
        QTest::mouseClick(offered->viewport(), Qt::LeftButton, {}, item.center());
        QTRY_VERIFY(!offered->isVisible());
        QCOMPARE(department->currentText(), QStringLiteral("Кадры"));

        w.clickSearch();
        QVERIFY(boxes.boxes().isEmpty());
        QCOMPARE(w.form4.Query().rowCount(), 2);
        QCOMPARE(w.directoryField(1)->text(), QStringLiteral("Кадры"));
    }

    void closingHidesTheWindow_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("Закрыть") << true;
        QTest::newRow("title bar") << false;
    }

    void closingHidesTheWindow()
    {
        QFETCH(bool, byButton);
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        // A QPointer becomes null when its object is destroyed, so it can tell a hidden window
        // from a deleted one afterwards.
        QPointer<QComboBox> field = w.field(1);
        if (byButton)
            QTest::mouseClick(w.button("Button2"), Qt::LeftButton);
        else
            QVERIFY(w.form6.close());
        // The button and the title bar must lead to the same state: the window hidden, its fields
        // alive and the directory still on the table.
        QVERIFY(!w.form6.isVisible());
        QVERIFY(field); // hidden, not destroyed
        QCOMPARE(w.form4.DataSource1().dataSet(), &w.form4.Table1());
        QVERIFY(w.form4.isVisible());
    }

    void linkOpensTheSite()
    {
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        // Created before the click, since the address the click opens is read back from it.
        Browser browser;
        QTest::mouseClick(w.form6.findChild<LinkLabel *>("Label8"), Qt::LeftButton);
        QTRY_COMPARE(browser.opened(), QList<QUrl>{QUrl(SiteAddress())});
        QVERIFY(w.form6.isVisible());
    }

    // The activation's effects stay whether the lists are built again or kept: a pending edit
    // is posted or cancelled, the table ends on its last row, the fields are emptied.
    void activationWithKeptLists_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::newRow("no edit") << "";
        QTest::newRow("unchanged edit") << "edit";
        QTest::newRow("changed edit") << "Харьков";
    }

    void activationWithKeptLists()
    {
        QFETCH(QString, pending);
        Windows w;
        QVERIFY(w.showDirectory());
        QVERIFY(w.pressF5());
        // Kept for comparison after the second activation. The only value the test may change is a
        // city, which is in none of the lists, so the entries must come out the same.
        const QStringList departments = w.list(1);
        w.type(1, QStringLiteral("Сбыт"));
        w.type(3, QStringLiteral("Коваль"));
        QVERIFY(Windows::activate(&w.form4));
        TableDataset &table = w.form4.Table1();
        // Moves off the last row, where the first activation left the table. Finding record 4
        // again later then proves that the second activation moved it.
        table.moveTo(1);
        if (!pending.isEmpty()) {
            table.edit();
            // The word "edit" only puts the record into edit state; any other non-empty value is
            // also written into the city.
            if (pending != QLatin1String("edit"))
                table.setFieldText(R::Sity, pending); // a column no list shows
        }

        QVERIFY(Windows::activate(&w.form6));
        QCOMPARE(w.texts(), noTexts);
        QCOMPARE(w.list(1), departments);
        // Neither an unchanged nor a changed edit may stay open once the search window has been
        // activated.
        QCOMPARE(table.state(), Dataset::State::Browse);
        QCOMPARE(table.recNo(), 4);
        QCOMPARE(w.directoryField(3)->text(), QStringLiteral("Шевчук О.Н."));
        const QString city = pending.isEmpty() || pending == QLatin1String("edit")
                                 ? QStringLiteral("Киев")
                                 : pending;
        // Read from the file and not from the dataset, so a changed city must really have been
        // posted: "Харьков" in that row, and the original "Киев" in the other two.
        QCOMPARE(Fixture::rows(w.fx.path())[1][R::Sity], city);
    }

    // Each operation that can keep the user waiting at a million rows shows the wait cursor
    // over every window while it runs, and takes it away again, before a failure's error box.
    void waitCursor_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("fails");
        // Four operations, each once succeeding and once failing, give eight rows.
        for (const char *operation : {"opening", "activation", "search", "all records"}) {
            QTest::addRow("%s", operation) << operation << false;
            QTest::addRow("%s fails", operation) << operation << true;
        }
    }

    void waitCursor()
    {
        QFETCH(QString, operation);
        QFETCH(bool, fails);
        Windows w;
        QVERIFY(w.showDirectory());
        // The search needs its window and criterion ready before the file is removed below,
        // because F5 reads the table itself.
        if (operation == QLatin1String("search")) {
            QVERIFY(w.pressF5());
            w.type(1, QStringLiteral("Сбыт"));
        }
        if (fails) {
            // An open table would not have to be opened again, so this case closes it before the
            // file is removed.
            if (operation == QLatin1String("activation"))
                w.form4.Table1().close(); // and cannot be opened again
            QVERIFY(QFile::remove(w.fx.path()));
        }
        QCOMPARE(overrideCursor(), QStringLiteral("none"));

        ModalBoxes boxes(QMessageBox::Ok, 50);
        // Starts after the preparation, so that changes caused by showing the windows or by the
        // first F5 are not recorded.
        CursorWatch watch(w.form4.DataSource1());
        if (operation == QLatin1String("opening"))
            ErrorBoundary::run([&] { w.form4.FormCreate(); });
        else if (operation == QLatin1String("activation") && !fails)
            QVERIFY(w.pressF5());
        else if (operation == QLatin1String("activation")) {
            // pressF5 waits for the search window to become active, but this activation ends in an
            // error box. The key is sent directly, and the box is what the test waits for.
            QTest::keyClick(&w.form4, Qt::Key_F5);
            QTRY_COMPARE(boxes.boxes().size(), 1);
        } else if (operation == QLatin1String("search"))
            w.clickSearch();
        else
            w.form4.findChild<QMenuBar *>("MainMenu1")->actions().at(0)->trigger();

        QCOMPARE(boxes.boxes().size(), fails ? 1 : 0);
        if (!(fails && operation == QLatin1String("activation"))) {
            // A failed activation fails before its first notification.
            QVERIFY(!watch.duringWork.isEmpty());
            // The expected list is as long as the recorded one and holds "wait" throughout, so a
            // single notification under another cursor fails. The check before it keeps an empty
            // recording from passing.
            QCOMPARE(watch.duringWork, QStringList(watch.duringWork.size(), "wait"));
        }
        if (fails) {
            // The timer must have sampled at least once while the box was open, or the next
            // comparison would prove nothing.
            QVERIFY(!watch.duringBox.isEmpty());
            QCOMPARE(watch.duringBox, QStringList(watch.duringBox.size(), "none"));
        }
        // The override must be gone after a success and after a failure alike, since it would
        // otherwise cover the windows' own cursors.
        QCOMPARE(overrideCursor(), QStringLiteral("none"));
    }
};

// Provides a main() with a QApplication, which the widgets need. The moc file is included after it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSearchWindow)
#include "tst_searchwindow.moc"
