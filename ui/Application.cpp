#include "Application.h"

#include "ErrorBoundary.h"

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    bool result = false;
    if (!ErrorBoundary::run([&] { result = QApplication::notify(receiver, event); }))
        return true; // the failure was shown; the event counts as handled
    return result;
}
