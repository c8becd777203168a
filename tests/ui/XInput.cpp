#include "XInput.h"

#include <QProcess>
#include <QTest>
#include <QWidget>

bool XInput::run(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // The program goes on handling its events meanwhile: a drop-down's grab, for one, is
    // answered by it.
    if (!QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 10000)) {
        xdotool.kill();
        xdotool.waitForFinished();
        return false;
    }
    if (xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0)
        return false;
    // The X server has the events; the program handles them in its event loop.
    QTest::qWait(150);
    return true;
}

bool XInput::keys(const QStringList &names)
{
    return run(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + names);
}

bool XInput::type(const QString &text)
{
    return run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

bool XInput::click(const QWidget *widget, QPoint at)
{
    if (at == QPoint(-1, -1))
        at = widget->rect().center();
    const QPoint global = widget->mapToGlobal(at);
    // Not --sync: it waits for a move, and none comes when the pointer is there already.
    return run({QStringLiteral("mousemove"), QString::number(global.x()),
                QString::number(global.y()), QStringLiteral("sleep"), QStringLiteral("0.1"),
                QStringLiteral("click"), QStringLiteral("1")});
}
