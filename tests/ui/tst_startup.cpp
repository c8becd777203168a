#include "Activation.h"
#include "Fixture.h"
#include "ModalBoxes.h"
#include "app/Application.h"
#include "widgets/AppFonts.h"
#include "widgets/BevelPanel.h"
#include "windows/Program.h"
#include "windows/Unit1.h"
#include "windows/Unit2.h"
#include "windows/Unit4.h"
#include "windows/Unit6.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QStyle>
#include <QTest>
#include <QTimer>

namespace {

// The program as main builds it, over a folder of its own.
struct StartUp
{
    explicit StartUp(bool withFile = true)
    {
        if (withFile)
            fx.create({Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко И.И."})});
    }

    Fixture fx;
    WorkingDirectory cwd{fx.dir()};
    Program program;
    TForm1 &splash = program.splash();
    TForm4 &directory = program.directory();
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
        ModalBoxes boxes;
        s.program.start();
        QVERIFY(boxes.boxes().isEmpty());
        QVERIFY(s.splash.isVisible());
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
        ModalBoxes boxes(QMessageBox::Ok, 1800); // the user reads the box for a while
        s.program.start();
        QCOMPARE(boxes.boxes().size(), 1);
        // The tick came inside the box and showed the directory window, which existed; the
        // splash is not shown again after it.
        QCOMPARE(SplashTicks, 1);
        QVERIFY(s.directory.isVisible());
        QVERIFY(!s.splash.isVisible());
        QVERIFY(s.directory.DataSource1().dataSet());
        QVERIFY(!s.directory.Table1().isActive());
        // Its commands reach their windows: the search window shows, and says that it has no
        // table to make its lists from.
        QVERIFY(activate(&s.directory));
        QTest::keyClick(&s.directory, Qt::Key_F5);
        QVERIFY(Form6->isVisible());
        QTRY_COMPARE(boxes.boxes().size(), 2);
        Form6->close();
    }

    void startUpNamesEveryWindow()
    {
        StartUp s;
        QCOMPARE(Form1, &s.splash);
        QCOMPARE(Form4, &s.directory);
        QCOMPARE(Form6, &s.directory.searchWindow());
        QCOMPARE(Form2, &s.directory.aboutWindow());
        // Only the splash and the directory window are top-level windows of their own making;
        // the about window stands over the directory window it blocks.
        QCOMPARE(Form2->parentWidget(), &s.directory);
        QVERIFY(Form6->isWindow());
        QVERIFY(!Form6->isVisible());
        QVERIFY(!Form2->isVisible());
        // As main runs it: the style the pixel layouts are made for, and no quitting when the
        // splash, the last window shown, hides.
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
        QVERIFY(!QApplication::quitOnLastWindowClosed());
    }

    // F5 shows the search window beside a directory window that stays usable; F1 shows the
    // about window modally over it.
    void commandsShowTheirWindows()
    {
        StartUp s;
        s.program.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.directory.isVisible(), 3000);
        QVERIFY(activate(&s.directory));

        QTest::keyClick(&s.directory, Qt::Key_F5);
        QVERIFY(QTest::qWaitForWindowActive(Form6));
        QVERIFY(!QApplication::activeModalWidget());
        // The window became active as the user's: its lists were built from the table.
        auto *departments = Form6->findChild<QComboBox *>(QStringLiteral("ComboBox1"));
        QVERIFY(departments);
        QCOMPARE(departments->count(), 1);
        QCOMPARE(departments->itemText(0), QStringLiteral("Кадры"));
        Form6->close();
        QVERIFY(activate(&s.directory));

        QWidget *modalDuringShow = nullptr;
        bool aboutShown = false;
        QTimer::singleShot(0, Form2, [&] {
            modalDuringShow = QApplication::activeModalWidget();
            aboutShown = Form2->isVisible();
            Form2->reject();
        });
        QTest::keyClick(&s.directory, Qt::Key_F1);
        QVERIFY(aboutShown);
        QCOMPARE(modalDuringShow, Form2);
        QVERIFY(!Form2->isVisible());
    }

    void fontsKeepTheirCharacterHeights_data()
    {
        QTest::addColumn<int>("face");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QString>("family");
        const int ms = int(AppFonts::Face::MsSansSerif);
        const int tahoma = int(AppFonts::Face::Tahoma);
        const QString bold = QStringLiteral("DejaVu Sans Condensed");
        QTest::newRow("MS Sans Serif 11") << ms << 11 << false << "MS Sans Serif";
        QTest::newRow("MS Sans Serif 11 bold") << ms << 11 << true << bold;
        QTest::newRow("MS Sans Serif 13 bold") << ms << 13 << true << bold;
        QTest::newRow("MS Sans Serif 19 bold") << ms << 19 << true << bold;
        QTest::newRow("MS Sans Serif 24 bold") << ms << 24 << true << bold;
        QTest::newRow("Tahoma 15 bold") << tahoma << 15 << true << bold;
        QTest::newRow("Tahoma 11") << tahoma << 11 << false << "Tahoma";
    }

    void fontsKeepTheirCharacterHeights()
    {
        QFETCH(int, face);
        QFETCH(int, pixels);
        QFETCH(bool, bold);
        QFETCH(QString, family);
        if (!AppFonts::isRegistered(AppFonts::Face::MsSansSerif) ||
            !AppFonts::isRegistered(AppFonts::Face::Tahoma) || !AppFonts::hasTrueBold())
            QSKIP("fonts-wine or fonts-dejavu-extra is not installed");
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

    // Bold text is drawn with heavier strokes than regular text of the same size, and its
    // letters fill their widths: no gaps inside words such as "https:/ /".
    void boldTextIsBoldAndWhole_data()
    {
        QTest::addColumn<int>("pixels");
        for (int pixels : {11, 13, 15, 19, 24})
            QTest::addRow("%d px", pixels) << pixels;
    }

    void boldTextIsBoldAndWhole()
    {
        QFETCH(int, pixels);
        const auto ink = [](const QFont &font) {
            QImage image(400, 60, QImage::Format_Grayscale8);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(4, 40, QStringLiteral("Телефонный Должности"));
            painter.end();
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
            return dark;
        };
        const QFont regular = AppFonts::font(AppFonts::Face::Tahoma, pixels);
        const QFont bold = AppFonts::font(AppFonts::Face::MsSansSerif, pixels, true);
        QVERIFY2(ink(bold) >= ink(regular) * 5 / 4,
                 qPrintable(QStringLiteral("%1 against %2").arg(ink(bold)).arg(ink(regular))));
        const QFontMetricsF metrics(bold);
        const QString slash = QStringLiteral("/");
        const qreal gap =
            metrics.horizontalAdvance(slash) - metrics.tightBoundingRect(slash).width();
        QVERIFY2(gap <= pixels / 4.0, qPrintable(QString::number(gap)));
    }
};

// The program's own application object, as main makes it.
int main(int argc, char *argv[])
{
    Application app(argc, argv);
    TestStartUp test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
