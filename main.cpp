#include "Application.h"
#include "ErrorBoundary.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit4.h"
#include "Unit6.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    // The windows are laid out in pixels for this style; the same look on every desktop.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvo"));
    // The program ends through "Выход" (or by closing the directory window, which does the
    // same), not when its last window is hidden or an early error box is closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // Every window exists before the first creation handler that may show an error box: the
    // splash window's timer may tick inside that box and show the directory window, and no
    // command may then reach a window that is not there yet.
    TForm1 form1;
    Form1 = &form1;
    TForm4 form4;
    Form4 = &form4;
    TForm6 form6(Form4);
    Form6 = &form6;
    // The modal about window stands over the directory window it blocks.
    TForm2 form2(Form4, Form4);
    Form2 = &form2;
    Form4->setSearchWindow(Form6);
    Form4->setAboutWindow(Form2);

    ErrorBoundary::run([] { Form1->FormCreate(); });
    ErrorBoundary::run([] { Form4->FormCreate(); });

    // The splash shows as the event loop starts, unless a long error box at start-up has already
    // seen the first tick hand over to the directory window.
    if (SplashTicks == 0)
        Form1->show();
    const int code = QApplication::exec();
    Form2 = nullptr;
    Form6 = nullptr;
    Form4 = nullptr;
    Form1 = nullptr;
    return code;
}
