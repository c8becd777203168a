// The windows under a real window manager, which frames them (title bar and border) only some
// time after they are mapped: each window stands in the middle of the screen by its frame, and
// the expanded directory window stays on the screen. Run by under-window-manager.
#include "Fixture.h"
#include "ModalBoxes.h"
#include "app/Application.h"
#include "app/ErrorBoundary.h"
#include "windows/Program.h"
#include "windows/Unit2.h"
#include "windows/Unit4.h"
#include "windows/Unit6.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// The program as main builds it, over a folder of its own, with its directory window shown by
// the splash window's first tick.
struct Desktop
{
    enum class Start
    {
        Program,
        Nothing
    };

    explicit Desktop(bool withFile = true, Start start = Start::Program)
    {
        if (withFile)
            fx.create({Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко И.И."})});
        if (start == Start::Program)
            program.start();
    }

    Fixture fx;
    WorkingDirectory cwd{fx.dir()};
    Program program;
    TForm4 &directory = program.directory();
};

// Waits until the window manager has framed the window and the window has stood still for a
// while, so that no move still on its way can change the outcome.
bool settled(QWidget &window)
{
    const bool framed = QTest::qWaitFor(
        [&] {
            return window.isVisible() && window.windowHandle() &&
                   !window.windowHandle()->frameMargins().isNull();
        },
        10000);
    if (!framed)
        return false;
    QRect last = window.frameGeometry();
    QElapsedTimer still;
    still.start();
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTest::qWait(50);
        if (window.frameGeometry() != last) {
            last = window.frameGeometry();
            still.restart();
        } else if (still.elapsed() >= 500) {
            return true;
        }
    }
    return false;
}

QRect freeArea(const QWidget &window)
{
    return window.screen()->availableGeometry();
}

// How far the middle of the window's frame is from the middle of the screen's free area.
QPoint offCentre(const QWidget &window)
{
    return window.frameGeometry().center() - freeArea(window).center();
}

} // namespace

class TestWindowManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void windowsStandInTheMiddleByTheirFrame()
    {
        Desktop d;
        QTRY_VERIFY_WITH_TIMEOUT(d.directory.isVisible(), 10000);
        QVERIFY(settled(d.directory));
        // The frame is the window manager's, not the estimate the window was first placed by.
        QVERIFY(d.directory.frameGeometry().height() > d.directory.height());
        QCOMPARE(d.directory.frameGeometry().height(), 161 + 85);
        QVERIFY2(offCentre(d.directory).manhattanLength() <= 1,
                 qPrintable(QStringLiteral("directory %1,%2 off centre")
                                .arg(offCentre(d.directory).x())
                                .arg(offCentre(d.directory).y())));

        TForm6 &search = d.directory.searchWindow();
        d.directory.N3Click();
        QVERIFY(settled(search));
        QVERIFY2(offCentre(search).manhattanLength() <= 1,
                 qPrintable(QStringLiteral("search %1,%2 off centre")
                                .arg(offCentre(search).x())
                                .arg(offCentre(search).y())));
        search.close();

        TForm2 &about = d.directory.aboutWindow();
        bool aboutSettled = false;
        QPoint aboutOffCentre;
        QTimer::singleShot(0, &about, [&] {
            aboutSettled = settled(about);
            aboutOffCentre = offCentre(about);
            about.close();
        });
        d.directory.N1Click();
        QVERIFY(aboutSettled);
        QVERIFY2(aboutOffCentre.manhattanLength() <= 1,
                 qPrintable(QStringLiteral("about %1,%2 off centre")
                                .arg(aboutOffCentre.x())
                                .arg(aboutOffCentre.y())));
    }

    // A box that opening the table shows (a password asked, a missing file) waits for the user
    // while the splash window's tick shows the directory window at its designed size: it is
    // centred at that size, and centred again at its own once the table is open.
    void windowShownBeforeItsTableStandsInTheMiddle()
    {
        Desktop d(true, Desktop::Start::Nothing);
        d.directory.show();
        QVERIFY(settled(d.directory));
        QVERIFY(offCentre(d.directory).manhattanLength() <= 1);
        QVERIFY(ErrorBoundary::run([&] { d.directory.FormCreate(); }));
        QVERIFY(settled(d.directory));
        QCOMPARE(d.directory.frameGeometry().height(), 161 + 85);
        QVERIFY2(offCentre(d.directory).manhattanLength() <= 1,
                 qPrintable(QStringLiteral("%1,%2 off centre")
                                .arg(offCentre(d.directory).x())
                                .arg(offCentre(d.directory).y())));
    }

    void windowBehindAStartUpErrorBoxStandsInTheMiddle()
    {
        ModalBoxes boxes(QMessageBox::Ok, 2500); // the user reads the box for a while
        Desktop d(false);
        QCOMPARE(boxes.boxes().size(), 1);
        QVERIFY(settled(d.directory));
        QVERIFY2(offCentre(d.directory).manhattanLength() <= 1,
                 qPrintable(QStringLiteral("%1,%2 off centre")
                                .arg(offCentre(d.directory).x())
                                .arg(offCentre(d.directory).y())));
    }

    // Expanded where start-up put it, or low on the screen where the user moved it, the window
    // moves up just enough for its frame to end at the bottom of the free area; collapsing
    // leaves it there.
    void expandedWindowStaysOnTheScreen_data()
    {
        QTest::addColumn<bool>("movedLow");
        QTest::newRow("where start-up put it") << false;
        QTest::newRow("moved low by the user") << true;
    }

    void expandedWindowStaysOnTheScreen()
    {
        QFETCH(bool, movedLow);
        Desktop d;
        QTRY_VERIFY_WITH_TIMEOUT(d.directory.isVisible(), 10000);
        QVERIFY(settled(d.directory));
        const QRect free = freeArea(d.directory);
        QVERIFY(free.height() >= 542);
        if (movedLow) {
            d.directory.move(free.left() + 10, free.bottom() - 300);
            QVERIFY(settled(d.directory));
            QCOMPARE(d.directory.frameGeometry().topLeft(),
                     QPoint(free.left() + 10, free.bottom() - 300));
        }
        const int left = d.directory.frameGeometry().left();
        // The collapsed window is too low for the expanded one to fit below its top.
        QVERIFY(d.directory.frameGeometry().top() + 542 - 1 > free.bottom());

        d.directory.Button1Click();
        QVERIFY(settled(d.directory));
        QCOMPARE(d.directory.frameGeometry().height(), 542);
        QCOMPARE(d.directory.frameGeometry().bottom(), free.bottom());
        QCOMPARE(d.directory.frameGeometry().left(), left);

        d.directory.Button1Click();
        QVERIFY(settled(d.directory));
        QCOMPARE(d.directory.frameGeometry().top(), free.bottom() - 541);
    }
};

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    TestWindowManager test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_windowmanager.moc"
