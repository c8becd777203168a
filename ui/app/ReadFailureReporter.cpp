/*
 * Shows a failed read at most once per user operation by comparing counts of error boxes. An event
 * filter on the whole application notes the count at key presses, clicks and wheel turns outside
 * message boxes, and readFailed() shows its message only while the count still equals that note.
 */
#include "app/ReadFailureReporter.h"

#include "app/ErrorBox.h"
#include "dataset/Dataset.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QWidget>

ReadFailureReporter::ReadFailureReporter(std::initializer_list<Dataset *> dataSets, QObject *parent)
    : QObject(parent), m_boxesAtInput(ErrorBox::shownCount())
{
    for (Dataset *data : dataSets)
        connect(data, &Dataset::readFailed, this, &ReadFailureReporter::readFailed);
    qApp->installEventFilter(this);
}

ReadFailureReporter::~ReadFailureReporter()
{
    qApp->removeEventFilter(this);
}

bool ReadFailureReporter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        // A new operation of the user's; answering an error box is not one.
        if (const auto *widget = qobject_cast<const QWidget *>(watched);
            widget && !qobject_cast<const QMessageBox *>(widget->window()))
            m_boxesAtInput = ErrorBox::shownCount();
        break;
    default:
        break;
    }
    return false;
}

void ReadFailureReporter::readFailed(const QString &message)
{
    // With 2 noted, the first failure raises the count to 3, and the next one returns here.
    if (ErrorBox::shownCount() != m_boxesAtInput)
        return; // this operation has shown its failure already
    ErrorBox::show(message);
}
