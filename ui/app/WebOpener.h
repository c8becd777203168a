#pragma once

#include <QObject>
#include <QString>

class QProcess;

// Opens web addresses with the desktop's opener, xdg-open, each in a new browser window. The
// opener runs on its own, so the program never waits for the browser; when the opener cannot
// be started, or ends with a failure (no browser on the desktop), the error box says so in one
// sentence that gives the address to open by hand.
class WebOpener final : public QObject
{
    Q_OBJECT

public:
    explicit WebOpener(QObject *parent = nullptr);

    // Throws when the address is not a valid one; the opener's own failure comes later.
    void open(const QString &address);

    // The text of the error box for an address that is no valid one.
    static QString failureText(const QString &address, const QString &openerText);
    // The text of the error box when no browser could be started for the address.
    static QString noBrowserText(const QString &address);

private:
    void finished(QProcess *process, const QString &address);
    void failedToStart(QProcess *process, const QString &address);
};
