#include "app/Application.h"

#include "app/ErrorBoundary.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    // Qt's own texts (the fields' context menus, standard buttons, its messages) in the windows'
    // language, whatever the desktop's locale; Debian ships them in qt6-translations-l10n.
    // Without the file they stay English.
    auto *qtTexts = new QTranslator(this);
    if (qtTexts->load(QStringLiteral("qtbase_ru"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);
    // The windows are laid out in pixels for this style; the same look on every desktop.
    setStyle(QStringLiteral("Fusion"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Kelvo"));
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
