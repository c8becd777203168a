#include "Fixture.h"
#include "widgets/AppFonts.h"
#include "windows/Unit4.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>

// Runs under desktop scaling (QT_SCALE_FACTOR 1.5 or 2, set by CTest): the windows keep their
// layout in device-independent pixels, and their text grows with them.
class TestScaledFonts final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(qGuiApp->devicePixelRatio() > 1.0, "run with QT_SCALE_FACTOR above 1");
        if (!AppFonts::isRegistered(AppFonts::Face::Tahoma))
            QSKIP("fonts-wine is not installed");
    }

    // The bitmap MS Sans Serif cannot grow, so a scalable face of the same character height
    // stands in for it.
    void textIsDrawnAtTheScaledSize()
    {
        const QFont font = AppFonts::font(AppFonts::Face::MsSansSerif, 11);
        const QFontInfo info(font);
        QVERIFY(QFontDatabase::isSmoothlyScalable(info.family(), info.styleName()));
        QCOMPARE(info.pixelSize(), 11);

        Fixture fx;
        fx.create({Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко И.И."})});
        WorkingDirectory cwd(fx.dir());
        TForm4 form;
        form.FormCreate();
        auto *field = form.findChild<QLineEdit *>(QStringLiteral("DBEdit3"));
        QVERIFY(field);
        const QFontInfo fieldFont(field->font());
        QVERIFY(QFontDatabase::isSmoothlyScalable(fieldFont.family(), fieldFont.styleName()));
        QCOMPARE(fieldFont.pixelSize(), 11);
        const QFontInfo menuFont(form.findChild<QMenuBar *>(QStringLiteral("MainMenu1"))->font());
        QVERIFY(QFontDatabase::isSmoothlyScalable(menuFont.family(), menuFont.styleName()));
        // The layout stays as designed, in device-independent pixels.
        QCOMPARE(field->geometry(), QRect(96, 64, 300, 21));
        QCOMPARE(field->text(), QStringLiteral("Иваненко И.И."));
    }
};

QTEST_MAIN(TestScaledFonts)
#include "tst_scaledfonts.moc"
