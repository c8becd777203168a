// The program used with the keyboard and the mouse in a real X desktop, the keys and clicks
// made through the X server: the search window's Enter and Escape, a click on "Искать " while a
// drop-down is open, the focus when the search window comes back, Escape in the record panel,
// and every command of the directory window without the mouse. Run by under-window-manager.
#include "Browser.h"
#include "Fixture.h"
#include "ModalBoxes.h"
#include "XInput.h"
#include "app/Application.h"
#include "app/SiteAddress.h"
#include "core/SubscriberRecord.h"
#include "dbcontrols/DBGrid.h"
#include "widgets/LinkLabel.h"
#include "windows/Program.h"
#include "windows/Unit4.h"
#include "windows/Unit6.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

namespace {

using R = SubscriberRecord;

QList<FixtureRow> fourRows()
{
    return {
        Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко И.И.", "2341001", "101", "12"}),
        Fixture::row({"Киев", "Бухгалтерия", "Бухгалтер", "Петренко М.П.", "2341002", "102"}),
        Fixture::row({"Львов", "Кадры", "Менеджер", "Сидоренко О.С.", "2451103", "203"}),
        Fixture::row({"Одесса", "Сбыт", "Инженер", "Коваль А.В.", "7111204", "304"}),
    };
}

// The program as main builds it, over a directory of its own, once its directory window is
// shown, framed and active.
struct Desktop
{
    Desktop()
    {
        fx.create(fourRows());
        program.start();
    }

    bool ready() { return active(directory); }

    static bool active(QWidget &window)
    {
        return QTest::qWaitFor(
            [&] { return window.isVisible() && window.windowHandle() && window.isActiveWindow(); },
            10000);
    }

    template <typename T> T *child(QWidget &window, const char *name)
    {
        return window.findChild<T *>(QLatin1String(name));
    }

    QComboBox *criterion(int i)
    {
        return child<QComboBox>(search, QByteArray("ComboBox") + char('0' + i));
    }
    QLineEdit *field(int i)
    {
        return child<QLineEdit>(directory, QByteArray("DBEdit") + char('0' + i));
    }

    // Opens the search window with F5, as the user does.
    bool openSearch() { return XInput::keys({QStringLiteral("F5")}) && active(search); }

    bool tableShown() { return directory.DataSource1().dataSet() == &directory.Table1(); }
    bool resultShown() { return directory.DataSource1().dataSet() == &directory.Query(); }

    Fixture fx;
    WorkingDirectory cwd{fx.dir()};
    Program program;
    TForm4 &directory = program.directory();
    TForm6 &search = directory.searchWindow();
};

} // namespace

class TestDesktopKeys final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    // Enter in a criterion runs the search; Enter on the focused "Закрыть" and Escape close the
    // window without one.
    void searchWindowEnterAndEscape()
    {
        Desktop d;
        QVERIFY(d.ready());
        QVERIFY(d.openSearch());
        d.criterion(1)->lineEdit()->setText(QStringLiteral("Кадры"));
        QVERIFY(XInput::keys({QStringLiteral("Return")}));
        QTRY_VERIFY(!d.search.isVisible());
        QVERIFY(d.resultShown());
        QCOMPARE(d.directory.Query().rowCount(), 2);

        QVERIFY(d.ready());
        QVERIFY(XInput::keys({QStringLiteral("F4")})); // "Все записи"
        QTRY_VERIFY(d.tableShown());
        QVERIFY(d.openSearch());
        QVERIFY(XInput::keys({QStringLiteral("Escape")}));
        QTRY_VERIFY(!d.search.isVisible());
        QVERIFY(d.tableShown());

        QVERIFY(d.ready());
        QVERIFY(d.openSearch());
        d.criterion(1)->lineEdit()->setText(QStringLiteral("Кадры"));
        for (int i = 0; i < 8; ++i) // past the seven criteria and "Искать "
            QVERIFY(XInput::keys({QStringLiteral("Tab")}));
        QCOMPARE(QApplication::focusWidget(), d.child<QPushButton>(d.search, "Button2"));
        QVERIFY(XInput::keys({QStringLiteral("Return")}));
        QTRY_VERIFY(!d.search.isVisible());
        QVERIFY(d.tableShown()); // closed, not searched
    }

    // An open drop-down takes the mouse: the click on "Искать " closes it and runs the search,
    // for the entries offered while typing and for the field's own list alike.
    void searchClickedWhileDropDownIsOpen_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("entries offered while typing") << true;
        QTest::newRow("the field's list") << false;
    }

    void searchClickedWhileDropDownIsOpen()
    {
        QFETCH(bool, offered);
        Desktop d;
        QVERIFY(d.ready());
        QVERIFY(d.openSearch());
        QComboBox *field = d.criterion(1);
        QWidget *popup = nullptr;
        if (offered) {
            QVERIFY(XInput::type(QStringLiteral("a"))); // focus is in the field
            field->lineEdit()->setText(QStringLiteral("Кадр"));
            field->completer()->setCompletionPrefix(QStringLiteral("Кадр"));
            field->completer()->complete();
            popup = field->completer()->popup();
        } else {
            field->showPopup();
            popup = field->view();
        }
        QTRY_VERIFY(popup->isVisible());
        field->lineEdit()->setText(QStringLiteral("Кадры"));
        QVERIFY(XInput::click(d.child<QPushButton>(d.search, "Button1")));
        QTRY_VERIFY(!popup->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!d.search.isVisible(), 3000);
        QVERIFY(d.resultShown());
        QCOMPARE(d.directory.Query().rowCount(), 2);
    }

    // Enter in an open list of offered entries picks the entry and only then, pressed again,
    // searches: the user may go on to the next criterion.
    void enterInOfferedEntriesPicksFirst()
    {
        Desktop d;
        QVERIFY(d.ready());
        QVERIFY(d.openSearch());
        QComboBox *field = d.criterion(1);
        field->lineEdit()->setText(QStringLiteral("Кадр"));
        field->completer()->setCompletionPrefix(QStringLiteral("Кадр"));
        field->completer()->complete();
        QTRY_VERIFY(field->completer()->popup()->isVisible());
        // Escape closes the list only; the window stays.
        QVERIFY(XInput::keys({QStringLiteral("Escape")}));
        QTRY_VERIFY(!field->completer()->popup()->isVisible());
        QVERIFY(d.search.isVisible());
        field->completer()->complete();
        QTRY_VERIFY(field->completer()->popup()->isVisible());
        QVERIFY(XInput::keys({QStringLiteral("Down"), QStringLiteral("Return")}));
        QTRY_VERIFY(!field->completer()->popup()->isVisible());
        QCOMPARE(field->currentText(), QStringLiteral("Кадры"));
        QVERIFY(d.search.isVisible());
        QVERIFY(d.tableShown());
        QVERIFY(XInput::keys({QStringLiteral("Return")}));
        QTRY_VERIFY(!d.search.isVisible());
        QVERIFY(d.resultShown());
        QCOMPARE(d.directory.Query().rowCount(), 2);
    }

    // Shown again after a search by a click, the window has the focus in its first criterion,
    // and typing goes there.
    void focusInTheFirstCriterionWhenShownAgain()
    {
        Desktop d;
        QVERIFY(d.ready());
        QVERIFY(d.openSearch());
        QCOMPARE(QApplication::focusWidget(), d.criterion(1));
        d.criterion(1)->lineEdit()->setText(QStringLiteral("Кадры"));
        QVERIFY(XInput::click(d.child<QPushButton>(d.search, "Button1")));
        QTRY_VERIFY(!d.search.isVisible());

        QVERIFY(d.ready());
        QVERIFY(d.openSearch());
        QTRY_COMPARE(QApplication::focusWidget(), d.criterion(1));
        QVERIFY(XInput::type(QStringLiteral("x")));
        QCOMPARE(d.criterion(1)->currentText(), QStringLiteral("x"));
        for (int i = 2; i <= 7; ++i)
            QCOMPARE(d.criterion(i)->currentText(), QString());
    }

    // The first keystroke in any field of the record panel stays in it and in the row; Escape
    // then takes the field's typing back, keeping the row in editing, and a second Escape
    // cancels the row's editing.
    void escapeRevertsTheFieldThenCancelsTheRow_data()
    {
        QTest::addColumn<int>("edit"); // DBEditN
        QTest::addColumn<int>("column");
        QTest::newRow("DBEdit1 VIDDIL") << 1 << int(R::Viddil);
        QTest::newRow("DBEdit3 FIO") << 3 << int(R::Fio);
        QTest::newRow("DBEdit5 SITYTEL") << 5 << int(R::Sitytel);
        QTest::newRow("DBEdit7 KORKAB (blank)") << 7 << int(R::Korkab);
    }

    void escapeRevertsTheFieldThenCancelsTheRow()
    {
        QFETCH(int, edit);
        QFETCH(int, column);
        Desktop d;
        QVERIFY(d.ready());
        TableDataset &table = d.directory.Table1();
        table.moveTo(1); // the second row, whose KORKAB is blank
        QCOMPARE(table.recNo(), 1);
        QLineEdit *field = d.field(edit);
        const QString before = field->text();
        QVERIFY(XInput::click(field));
        QVERIFY(XInput::keys({QStringLiteral("End")}));
        QVERIFY(XInput::type(QStringLiteral("9")));
        QCOMPARE(field->text(), before + QLatin1Char('9'));
        QVERIFY(table.isEditing());
        QCOMPARE(table.displayText(1, column), before + QLatin1Char('9'));

        QVERIFY(XInput::keys({QStringLiteral("Escape")}));
        QCOMPARE(field->text(), before);
        QCOMPARE(table.displayText(1, column), before);
        QVERIFY(table.isEditing()); // the row's editing stays until the second Escape
        QVERIFY(XInput::keys({QStringLiteral("Escape")}));
        QVERIFY(!table.isEditing());
        QCOMPARE(table.recNo(), 1);
        QCOMPARE(Fixture::rows(d.fx.path()), fourRows());
    }

    // Typing left in one field is no longer the field's to take back from another: Escape
    // there cancels the row, and the typing of both fields goes.
    void escapeInAnotherFieldCancelsTheRow()
    {
        Desktop d;
        QVERIFY(d.ready());
        TableDataset &table = d.directory.Table1();
        QVERIFY(XInput::click(d.field(3)));
        QVERIFY(XInput::keys({QStringLiteral("End")}));
        QVERIFY(XInput::type(QStringLiteral("Q")));
        QVERIFY(XInput::keys({QStringLiteral("Tab")}));
        QCOMPARE(QApplication::focusWidget(), d.field(4));
        QVERIFY(table.isEditing());
        QVERIFY(XInput::keys({QStringLiteral("Escape")}));
        QVERIFY(!table.isEditing());
        QCOMPARE(d.field(3)->text(), QStringLiteral("Иваненко И.И."));
    }

    // Every command of the directory window without the mouse: the navigator's moves, post,
    // insert, edit and delete, the grids and back, "Все записи" after a search.
    void directoryWindowByKeyboardOnly()
    {
        Desktop d;
        QVERIFY(d.ready());
        TableDataset &table = d.directory.Table1();
        QCOMPARE(QApplication::focusWidget(), d.field(1));
        QVERIFY(XInput::keys({QStringLiteral("ctrl+End")}));
        QTRY_COMPARE(table.recNo(), 3);
        QVERIFY(XInput::keys({QStringLiteral("ctrl+Home")}));
        QTRY_COMPARE(table.recNo(), 0);
        QVERIFY(XInput::keys({QStringLiteral("ctrl+Next")}));
        QTRY_COMPARE(table.recNo(), 1);
        QVERIFY(XInput::keys({QStringLiteral("ctrl+Prior")}));
        QTRY_COMPARE(table.recNo(), 0);

        // Another program adds a row; Ctrl+R shows it.
        Fixture::exec(d.fx.path(), QStringLiteral("INSERT INTO RedEzo (FIO) VALUES ('Извне')"));
        QVERIFY(XInput::keys({QStringLiteral("ctrl+r")}));
        QTRY_COMPARE(table.rowCount(), 5);
        QVERIFY(XInput::keys({QStringLiteral("ctrl+End")}));
        QTRY_COMPARE(d.field(3)->text(), QStringLiteral("Извне"));
        QVERIFY(XInput::keys({QStringLiteral("ctrl+Home")}));
        QTRY_COMPARE(table.recNo(), 0);

        // Typing and Ctrl+Enter: stored.
        QVERIFY(
            XInput::keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("End")}));
        QCOMPARE(QApplication::focusWidget(), d.field(3));
        QVERIFY(XInput::type(QStringLiteral(" Jr")));
        QVERIFY(XInput::keys({QStringLiteral("ctrl+Return")}));
        QTRY_VERIFY(!table.isEditing());
        QCOMPARE(Fixture::rows(d.fx.path()).at(0).at(R::Fio), QStringLiteral("Иваненко И.И. Jr"));

        // Insert, typing, Ctrl+Enter on the keypad: a new row in front of the current one.
        QVERIFY(XInput::keys({QStringLiteral("Insert")}));
        QTRY_COMPARE(table.state(), Dataset::State::Insert);
        QVERIFY(XInput::type(QStringLiteral("Novak")));
        QVERIFY(XInput::keys({QStringLiteral("ctrl+KP_Enter")}));
        QTRY_VERIFY(!table.isEditing());
        QCOMPARE(Fixture::rows(d.fx.path()).size(), 6);
        QCOMPARE(table.displayText(table.recNo(), R::Fio), QStringLiteral("Novak"));

        // F2 begins editing and Escape ends it; Ctrl+Delete asks first, then deletes.
        QVERIFY(XInput::keys({QStringLiteral("F2")}));
        QTRY_COMPARE(table.state(), Dataset::State::Edit);
        QVERIFY(XInput::keys({QStringLiteral("Escape")}));
        QTRY_VERIFY(!table.isEditing());
        {
            ModalBoxes boxes(QMessageBox::Ok);
            QVERIFY(XInput::keys({QStringLiteral("ctrl+Delete")}));
            QTRY_COMPARE(boxes.boxes().size(), 1);
            QCOMPARE(boxes.boxes().first().text, QStringLiteral("Delete record?"));
            QCOMPARE(boxes.boxes().first().title, QStringLiteral("Confirm"));
        }
        QTRY_COMPARE(Fixture::rows(d.fx.path()).size(), 5);
        QCOMPARE(Fixture::rows(d.fx.path()).at(0).at(R::Fio), QStringLiteral("Иваненко И.И. Jr"));

        // The expand button by Tab and Space; in the grid a cell typed and posted by Ctrl+Enter.
        auto *expand = d.child<QPushButton>(d.directory, "Button1");
        for (int i = 0; i < 8 && QApplication::focusWidget() != expand; ++i)
            QVERIFY(XInput::keys({QStringLiteral("Tab")}));
        QCOMPARE(QApplication::focusWidget(), expand);
        QCOMPARE(expand->accessibleName(), QStringLiteral("Показать таблицу"));
        QVERIFY(XInput::keys({QStringLiteral("space")}));
        QTRY_VERIFY(GridShown);
        QCOMPARE(expand->accessibleName(), QStringLiteral("Скрыть таблицу"));
        QVERIFY(XInput::keys({QStringLiteral("Tab")}));
        auto *grid = d.child<DBGrid>(d.directory, "DBGrid1");
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        QVERIFY(XInput::keys({QStringLiteral("ctrl+End")}));
        QTRY_COMPARE(table.recNo(), 4);
        QVERIFY(XInput::keys({QStringLiteral("ctrl+Prior")}));
        QTRY_COMPARE(table.recNo(), 3);
        // The keystroke that opens the cell is its first character; F2 opens it as it is.
        QVERIFY(XInput::type(QStringLiteral("5")));
        QVERIFY(table.isEditing());
        const int field = grid->field(grid->currentIndex().column());
        QVERIFY(XInput::keys({QStringLiteral("ctrl+Return")}));
        QTRY_VERIFY(!table.isEditing());
        QCOMPARE(table.displayText(3, field), QStringLiteral("5"));
        QCOMPARE(Fixture::rows(d.fx.path()).at(3).at(field), QStringLiteral("5"));
        QVERIFY(XInput::keys({QStringLiteral("F2"), QStringLiteral("End")}));
        QVERIFY(XInput::type(QStringLiteral("7")));
        QVERIFY(XInput::keys({QStringLiteral("ctrl+Return")}));
        QTRY_VERIFY(!table.isEditing());
        QCOMPARE(Fixture::rows(d.fx.path()).at(3).at(field), QStringLiteral("57"));

        // A search by the keyboard, and F4 brings the whole table back at its first row.
        QVERIFY(d.openSearch());
        d.criterion(1)->lineEdit()->setText(QStringLiteral("Кадры"));
        QVERIFY(XInput::keys({QStringLiteral("Return")}));
        QTRY_VERIFY(d.resultShown());
        QVERIFY(d.ready());
        QVERIFY(XInput::keys({QStringLiteral("F4")}));
        QTRY_VERIFY(d.tableShown());
        QCOMPARE(table.recNo(), 0);
    }

    // The web-site link is the last stop of Tab in the directory and search windows, and Enter
    // or Space there opens the site.
    void linkByKeyboard()
    {
        Desktop d;
        QVERIFY(d.ready());
        Browser browser;
        QCOMPARE(QApplication::focusWidget(), d.field(1));
        QVERIFY(XInput::keys({QStringLiteral("shift+Tab")})); // back from the first field
        QCOMPARE(QApplication::focusWidget(), d.child<LinkLabel>(d.directory, "Label8"));
        QVERIFY(XInput::keys({QStringLiteral("Return")}));
        QTRY_COMPARE(browser.opened().size(), 1);

        QVERIFY(d.openSearch());
        QVERIFY(XInput::keys({QStringLiteral("shift+Tab")}));
        QCOMPARE(QApplication::focusWidget(), d.child<LinkLabel>(d.search, "Label8"));
        QVERIFY(XInput::keys({QStringLiteral("space")}));
        QTRY_COMPARE(browser.opened().size(), 2);
        QVERIFY(XInput::keys({QStringLiteral("Escape")}));
        QTRY_VERIFY(!d.search.isVisible());

        QCOMPARE(browser.opened().last(), QUrl(SiteAddress()));
    }

    // The link on a desktop with no browser: one Russian sentence with the address to copy,
    // not what the opener printed.
    void noBrowserIsToldInOneSentence()
    {
        Desktop d;
        QVERIFY(d.ready());
        ModalBoxes boxes;
        Browser browser("xdg-open: no method available for opening the address");
        QVERIFY(XInput::click(d.child<LinkLabel>(d.directory, "Label8")));
        QTRY_COMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().text,
                 QStringLiteral("Не удалось запустить браузер: скопируйте адрес «%1» и откройте "
                                "его в браузере сами.")
                     .arg(SiteAddress()));
    }
};

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    TestDesktopKeys test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktopkeys.moc"
