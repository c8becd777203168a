#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

// Key presses and mouse clicks made through the X server (xdotool and the XTEST extension), as
// the user makes them: they reach whichever window has the focus, and pass the grabs of open
// drop-down lists, as QTest's events, sent straight to a widget, do not.
class XInput final
{
public:
    // xdotool key names: "F5", "ctrl+Return", "Escape".
    static bool keys(const QStringList &names);
    // ASCII text typed into the focused control.
    static bool type(const QString &text);
    // A left click at a point of the widget (its middle by default).
    static bool click(const QWidget *widget, QPoint at = QPoint(-1, -1));

private:
    static bool run(const QStringList &arguments);
};
