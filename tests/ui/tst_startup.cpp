#include "AppFonts.h"
#include "BevelPanel.h"
#include "ErrorBoundary.h"
#include "Fixture.h"
#include "ModalBoxes.h"
#include "Unit1.h"
#include "Unit4.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QTimer>

namespace {

// The splash and directory windows as start-up makes them, with the globals pointing at them.
struct StartUp
{
    explicit StartUp(bool withFile = true)
    {
        if (withFile)
            fx.create({Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко И.И."})});
        Form1 = &splash;
        Form4 = &directory;
    }
    ~StartUp()
    {
        Form1 = nullptr;
        Form4 = nullptr;
    }
    StartUp(const StartUp &) = delete;
    StartUp &operator=(const StartUp &) = delete;

    Fixture fx;
    WorkingDirectory cwd{fx.dir()};
    TForm1 splash;
    TForm4 directory;
};

} // namespace

class TestStartUp final : public QObject
{
    Q_OBJECT

private slots:
    void splashLayout()
    {
        TForm1 splash;
        QCOMPARE(splash.size(), QSize(279, 100));
        QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(splash.windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(splash.font().pixelSize(), 11);

        auto *panel = splash.findChild<BevelPanel *>(QStringLiteral("StatusPanel"));
        QVERIFY(panel);
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        QCOMPARE(panel->geometry(), QRect(0, 0, 279, 100));
        QCOMPARE(panel->outerBevel(), BevelPanel::Bevel::Lowered);
        QCOMPARE(panel->innerBevel(), BevelPanel::Bevel::Lowered);
        QCOMPARE(panel->bevelWidth(), 2);
        QCOMPARE(panel->palette().color(QPalette::Window).rgb(), qRgb(255, 255, 0));
        QCOMPARE(panel->cursor().shape(), Qt::WaitCursor);
        QCOMPARE(panel->font().pixelSize(), 13);
        QVERIFY(panel->font().bold());

        auto *label = splash.findChild<QLabel *>(QStringLiteral("wowlabel1"));
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("One Moment Please..."));
        QCOMPARE(label->pos(), QPoint(11, 35));
        QVERIFY(label->width() >= label->sizeHint().width());
        QCOMPARE(label->font().pixelSize(), 24);
        QVERIFY(label->font().bold());
        QCOMPARE(label->palette().color(QPalette::WindowText).rgb(), qRgb(0, 0, 255));

        auto *timer = splash.findChild<QTimer *>(QStringLiteral("Timer1"));
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 1500);
        QVERIFY(timer->isActive()); // counting from creation
    }

    void creationGivesTheProgramItsTitleAndIcon()
    {
        TForm1 splash;
        SplashTicks = 3;
        splash.FormCreate();
        QCOMPARE(SplashTicks, 0);
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Zoriz Odizo"));
        // Qt would append a display name to every window's caption.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        QVERIFY(!QApplication::windowIcon().isNull());

        const QImage icon(QStringLiteral(":/icons/ICON1.xpm"));
        QCOMPARE(icon.size(), QSize(32, 32));
        QSet<QRgb> colours;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (qAlpha(icon.pixel(x, y)) == 255)
                    colours.insert(icon.pixel(x, y));
        QVERIFY(colours.size() <= 16);
    }

    void firstTickShowsTheDirectoryWindowOnce()
    {
        StartUp s;
        s.splash.FormCreate();
        QVERIFY(ErrorBoundary::run([&s] { s.directory.FormCreate(); }));
        s.splash.show();
        QVERIFY(!s.directory.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(s.directory.isVisible(), 3000);
        QVERIFY(!s.splash.isVisible());
        QCOMPARE(SplashTicks, 1);

        // Later ticks only count: a hidden directory window stays hidden.
        s.directory.hide();
        QTRY_VERIFY_WITH_TIMEOUT(SplashTicks >= 2, 3000);
        QVERIFY(!s.directory.isVisible());
        QVERIFY(!s.splash.isVisible());
    }

    void tickInsideAStartUpErrorBoxFindsTheWindows()
    {
        StartUp s(false);
        s.splash.FormCreate();
        ModalBoxes boxes(QMessageBox::Ok, 1800); // the user reads the box for a while
        QVERIFY(!ErrorBoundary::run([&s] { s.directory.FormCreate(); }));
        QCOMPARE(boxes.boxes().size(), 1);
        // The tick came inside the box and showed the directory window, which existed.
        QCOMPARE(SplashTicks, 1);
        QVERIFY(s.directory.isVisible());
        QVERIFY(s.directory.DataSource1().dataSet());
        QVERIFY(!s.directory.Table1().isActive());
    }

    void fontsKeepTheirCharacterHeights_data()
    {
        QTest::addColumn<int>("face");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QString>("family");
        const int ms = int(AppFonts::Face::MsSansSerif);
        const int tahoma = int(AppFonts::Face::Tahoma);
        QTest::newRow("MS Sans Serif 11") << ms << 11 << false << "MS Sans Serif";
        QTest::newRow("MS Sans Serif 11 bold") << ms << 11 << true << "Tahoma";
        QTest::newRow("MS Sans Serif 13 bold") << ms << 13 << true << "Tahoma";
        QTest::newRow("MS Sans Serif 19 bold") << ms << 19 << true << "Tahoma";
        QTest::newRow("MS Sans Serif 24 bold") << ms << 24 << true << "Tahoma";
        QTest::newRow("Tahoma 15 bold") << tahoma << 15 << true << "Tahoma";
        QTest::newRow("Tahoma 11") << tahoma << 11 << false << "Tahoma";
    }

    void fontsKeepTheirCharacterHeights()
    {
        QFETCH(int, face);
        QFETCH(int, pixels);
        QFETCH(bool, bold);
        QFETCH(QString, family);
        if (!AppFonts::isRegistered(AppFonts::Face::MsSansSerif) ||
            !AppFonts::isRegistered(AppFonts::Face::Tahoma))
            QSKIP("fonts-wine is not installed");
        const QFont font = AppFonts::font(AppFonts::Face(face), pixels, bold);
        const QFontInfo info(font);
        QCOMPARE(info.family(), family);
        QCOMPARE(info.bold(), bold);
        // The character height: a bitmap's ascent, a scalable face's em.
        if (family == QLatin1String("MS Sans Serif"))
            QCOMPARE(QFontMetrics(font).ascent(), pixels);
        else
            QCOMPARE(info.pixelSize(), pixels);
    }
};

QTEST_MAIN(TestStartUp)
#include "tst_startup.moc"
