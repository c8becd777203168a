/*
 * Builds a press and a release for each character and looks up the focus widget anew for both,
 * since a press may move the focus.
 */
#include "Typing.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

void typeText(QWidget *target, const QString &text)
{
    for (const QChar ch : text) {
        QWidget *receiver = QApplication::focusWidget() ? QApplication::focusWidget() : target;
        // Qt's letter key codes are the upper-case characters: 'a' gives 0x41, Qt::Key_A.
        const int key = ch.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(receiver, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : target,
                                &release);
    }
}
