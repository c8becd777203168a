/*
 * Requests activation through the widget's native window, then runs the event loop until both
 * focus window and active window have followed.
 */
#include "Activation.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

bool activate(QWidget *window)
{
    QWindow *handle = window->windowHandle();
    if (!handle || !window->isVisible())
        return false;
    handle->requestActivate();
    return QTest::qWaitFor([handle, window] {
        return QGuiApplication::focusWindow() == handle && QApplication::activeWindow() == window;
    });
}
