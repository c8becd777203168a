/*
 * Tests the about window as opened from the directory window: its layout, its captions and fonts,
 * its modal showing by F1, and a second showing. Each test builds a fresh Windows, which makes a
 * table in a folder of its own and opens the directory window over it. The F1 tests call
 * showDirectory first and then pressF1, whose callbacks run while the window is modal. They store
 * what they see in locals, and the checks follow once the window has closed.
 */
#include "Activation.h"
#include "Browser.h"
#include "Fixture.h"
#include "app/ErrorBoundary.h"
#include "app/SiteAddress.h"
#include "widgets/BevelPanel.h"
#include "widgets/LinkLabel.h"
#include "windows/Unit2.h"
#include "windows/Unit4.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace {

// The directory and about windows over a folder of their own, as start-up makes them.
struct Windows
{
    Windows()
    {
        fx.create({Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко И.И."})});
        if (!ErrorBoundary::run([this] { form4.FormCreate(); }))
            qFatal("the directory window did not open its table");
    }

    bool showDirectory()
    {
        form4.show();
        return activate(&form4);
    }

    // F1 in the directory window; whileShown runs inside the about window's modal showing,
    // and the window is closed afterwards by close.
    void pressF1(const std::function<void()> &whileShown, const std::function<void()> &close)
    {
        // Queued before the key press, because keyClick does not return until the modal window
        // closes. The timer then fires in the modal event loop, while the caller's frame is still
        // alive, so callbacks may capture its locals by reference.
        QTimer::singleShot(0, &form2, [this, whileShown, close] {
            if (!QTest::qWaitForWindowActive(&form2))
                qWarning("the about window did not become active");
            whileShown();
            close();
        });
        QTest::keyClick(&form4, Qt::Key_F1);
    }

    // A click on the directory window's grid button as the desktop delivers it, through the
    // window, where a modal window can stop it.
    void clickGridButton()
    {
        // Looked up in form4, since the about window has a Button1 too and child would return that
        // one.
        auto *button = form4.findChild<QPushButton *>(QStringLiteral("Button1"));
        QTest::mouseClick(form4.windowHandle(), Qt::LeftButton, {},
                          button->mapTo(&form4, button->rect().center()));
    }

    // Searches all descendants, so labels inside the panels are found as well. The result is null
    // when no widget has both this name and this type.
    template <typename T> T *child(const char *name)
    {
        return form2.findChild<T *>(QString::fromLatin1(name));
    }

    QStringList texts()
    {
        QStringList texts;
        for (int i = 1; i <= 6; ++i)
            texts << child<QLabel>(QStringLiteral("Label%1").arg(i).toLatin1())->text();
        return texts;
    }

    // Members are built in this order and destroyed in reverse: cwd needs the folder of fx, and
    // form2 is a reference obtained from form4, so it must come after it.
    Fixture fx;
    WorkingDirectory cwd{fx.dir()};
    TForm4 form4;
    TForm2 &form2 = form4.aboutWindow();
};

} // namespace

class TestAboutWindow final : public QObject
{
    Q_OBJECT

private slots:
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect"); // relative to the parent's client area
        // True where the text decides the size: the rect then gives the exact top left corner but
        // only the least width and height.
        QTest::addColumn<bool>("sizedByText");
        QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 596, 35) << false;
        QTest::newRow("Label8") << "Label8" << QRect(8, 5, 582, 24) << false;
        // Starts at 35, where Panel1 ends, and reaches 35 + 271 = 306, the window height that
        // layout checks.
        QTest::newRow("Panel2") << "Panel2" << QRect(0, 35, 596, 271) << false;
        QTest::newRow("Label1") << "Label1" << QRect(24, 16, 513, 18) << true;
        QTest::newRow("Label2") << "Label2" << QRect(24, 48, 507, 18) << true;
        QTest::newRow("Label3") << "Label3" << QRect(24, 80, 486, 18) << true;
        QTest::newRow("Label4") << "Label4" << QRect(24, 118, 107, 18) << true;
        QTest::newRow("Label5") << "Label5" << QRect(24, 150, 232, 18) << true;
        QTest::newRow("Label6") << "Label6" << QRect(24, 190, 124, 18) << true;
        QTest::newRow("Button1") << "Button1" << QRect(224, 232, 105, 25) << false;
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QFETCH(bool, sizedByText);
        Windows w;
        // Shown directly instead of by F1, so no modal loop holds up the test and the geometry can
        // be read right here.
        w.form2.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form2));
        QCOMPARE(w.form2.size(), QSize(596, 306));
        auto *widget = w.child<QWidget>(name.toLatin1());
        QVERIFY(widget);
        const QRect actual = widget->geometry();
        QCOMPARE(actual.topLeft(), rect.topLeft());
        if (sizedByText) {
            // Fonts differ between machines, so Label1 may be wider than 513, yet it has to stay
            // within its panel. Since right() is x + width - 1, a label ending exactly at the edge
            // still passes.
            QVERIFY(actual.width() >= rect.width());
            QVERIFY(actual.height() >= rect.height());
            QVERIFY(actual.width() >= widget->sizeHint().width()); // never cut off
            // and never past the panel's edge
            QVERIFY(actual.right() < widget->parentWidget()->width());
        } else {
            QCOMPARE(actual.size(), rect.size());
        }
    }

    void captionsFontsAndFrame()
    {
        Windows w;
        QCOMPARE(w.form2.windowTitle(), QStringLiteral("О программе"));
        // Equal least and greatest sizes leave the user nothing to resize.
        QCOMPARE(w.form2.minimumSize(), w.form2.maximumSize()); // fixed size
        const Qt::WindowFlags flags = w.form2.windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QCOMPARE(w.form2.font().pixelSize(), 11);

        QCOMPARE(w.child<QLabel>("Label1")->text(),
                 QStringLiteral("Данная программа \"Телефонный справочник Кельво\" разработана:"));
        QCOMPARE(w.child<QLabel>("Label8")->text(),
                 QStringLiteral("Пример программы с сайта ") + SiteAddress());
        QCOMPARE(w.child<QLabel>("Label8")->font().pixelSize(), 19);
        for (const QString &text : w.texts())
            QVERIFY(!text.isEmpty());
        for (int i = 1; i <= 6; ++i) {
            auto *label = w.child<QLabel>(QStringLiteral("Label%1").arg(i).toLatin1());
            QCOMPARE(label->font().pixelSize(), 15);
            QVERIFY(label->font().bold());
            QCOMPARE(label->palette().color(QPalette::WindowText).rgb(), qRgb(0, 128, 0));
        }
        auto *button = w.child<QPushButton>("Button1");
        QCOMPARE(button->text(), QStringLiteral("Закрыть"));
        QCOMPARE(button->font().pixelSize(), 15);
        QVERIFY(button->font().bold());
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        for (const char *name : {"Panel1", "Panel2"}) {
            auto *panel = w.child<BevelPanel>(name);
            QCOMPARE(panel->outerBevel(), BevelPanel::Bevel::Raised);
            QCOMPARE(panel->innerBevel(), BevelPanel::Bevel::Lowered);
        }
    }

    void f1ShowsItModally_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("Закрыть") << true;
        QTest::newRow("title bar") << false;
    }

    // Goes through one modal showing: a click on the directory window must do nothing, a click on
    // the link must leave the window open, and closing by the button or the title bar must give
    // the same result.
    void f1ShowsItModally()
    {
        QFETCH(bool, byButton);
        Windows w;
        QVERIFY(w.showDirectory());
        QSignalSpy finished(&w.form2, &QDialog::finished);
        // Must exist before the link is clicked, as it works by changing PATH.
        Browser browser;

        // The starting values are the failing ones, so the checks below also fail if the callback
        // never runs.
        QWidget *modal = nullptr;
        bool gridsAfterClick = true;
        bool shownAfterLink = false;
        w.pressF1(
            [&] {
                modal = QApplication::activeModalWidget();
                // The directory window takes no input meanwhile.
                w.clickGridButton();
                gridsAfterClick = GridShown;
                QTest::mouseClick(w.child<LinkLabel>("Label8"), Qt::LeftButton);
                shownAfterLink = w.form2.isVisible();
            },
            [&] {
                if (byButton)
                    QTest::mouseClick(w.child<QPushButton>("Button1"), Qt::LeftButton);
                else
                    w.form2.close();
            });

        QCOMPARE(modal, &w.form2);
        QVERIFY(!gridsAfterClick);
        // The opener is a separate process and may write its log after the click has returned, so
        // the comparison is retried.
        QTRY_COMPARE(browser.opened(), QList<QUrl>{QUrl(SiteAddress())});
        QVERIFY(shownAfterLink); // the link leaves the window open
        QCOMPARE(finished.size(), 1);
        // Both ways of closing count as a rejection, and finished is emitted once.
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QVERIFY(!w.form2.isVisible());
        QVERIFY(!QApplication::activeModalWidget());
        // The directory window takes input again.
        w.clickGridButton();
        // The same click works now, which shows that the earlier one was stopped by the modal
        // window and had not merely missed the button.
        QVERIFY(GridShown);
    }

    void showingAgainShowsTheSame()
    {
        Windows w;
        QVERIFY(w.showDirectory());
        QStringList first;
        QPoint firstPlace;
        QPoint offCentre;
        bool centred = false;
        w.pressF1(
            [&] {
                first = w.texts();
                // Centred again once the frame is known, which may be after it is shown.
                centred = QTest::qWaitFor(
                    [&] {
                        // Kept outside the lambda so that the failure message can give the last
                        // distance measured.
                        offCentre = w.form2.frameGeometry().center() -
                                    w.form2.screen()->availableGeometry().center();
                        // The sum of both offsets: (1, -1) gives 2 and passes, (2, 1) gives 3 and
                        // waits on. This leaves room for rounding in the halved sizes.
                        return offCentre.manhattanLength() <= 2;
                    },
                    2000);
                // Read after the wait, so that it is the settled place and not the one before
                // centring.
                firstPlace = w.form2.pos();
            },
            [&] { w.form2.close(); });
        QVERIFY(!w.form2.isVisible());
        // Closing the about window need not give the directory window the focus back, so it is
        // activated again before the second F1.
        QVERIFY(w.showDirectory());
        QStringList second;
        QPoint secondPlace;
        w.pressF1(
            [&] {
                second = w.texts();
                // Read without waiting for centring: the second showing has to be in place as soon
                // as the window is active.
                secondPlace = w.form2.pos();
            },
            [&] { w.form2.close(); });
        QVERIFY2(centred, qPrintable(QStringLiteral("%1,%2 off the screen's centre")
                                         .arg(offCentre.x())
                                         .arg(offCentre.y())));
        // Without this, two empty lists would compare equal if neither callback had run.
        QCOMPARE(first.size(), 6);
        QCOMPARE(second, first);
        QCOMPARE(secondPlace, firstPlace);
    }
};

QTEST_MAIN(TestAboutWindow)
#include "tst_aboutwindow.moc"
