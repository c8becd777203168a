/*
 * Polls for the active modal widget every 5 ms, which works because a modal box runs an event loop
 * of its own. A message box is recorded when first seen and answered once its delay has passed.
 */
#include "ModalBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QPushButton>

ModalBoxes::ModalBoxes(QMessageBox::StandardButton answer, int delayMs)
    : m_answer(answer), m_delayMs(delayMs)
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &ModalBoxes::poll);
    m_timer.start();
}

QStringList ModalBoxes::texts() const
{
    QStringList texts;
    for (const Box &box : m_boxes)
        texts << box.text;
    return texts;
}

void ModalBoxes::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (box != m_current) {
        m_current = box;
        m_seenAt = now;
        Box seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        if (auto *button = box->defaultButton())
            seen.defaultButton = box->standardButton(button);
        m_boxes << seen;
    }
    if (now - m_seenAt < m_delayMs)
        return;
    // Forgotten before it is answered, because the next box may be created at the same address and
    // must still count as new.
    m_current = nullptr;
    if (QAbstractButton *button = box->button(m_answer))
        button->click();
    else
        box->reject();
}
