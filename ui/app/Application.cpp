#include "app/Application.h"

#include "app/ErrorBoundary.h"

#include <QGuiApplication>

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    // The windows are laid out in pixels for this style; the same look on every desktop.
    setStyle(QStringLiteral("Fusion"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvo"));
    // The program ends through "Выход" (or by closing the directory window, which does the
    // same), not when its last window is hidden or an early error box is closed.
    setQuitOnLastWindowClosed(false);
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    bool result = false;
    if (!ErrorBoundary::run([&] { result = QApplication::notify(receiver, event); }))
        return true; // the failure was shown; the event counts as handled
    return result;
}
