#include "dbcontrols/DBEdit.h"

#include "app/ErrorBoundary.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/Dataset.h"
#include "dbcontrols/DeleteConfirmation.h"
#include "dbcontrols/FieldLengthValidator.h"

#include <QKeyEvent>

DBEdit::DBEdit(DataSource *source, int column, QWidget *parent)
    : QLineEdit(parent), m_source(source), m_column(column),
      m_validator(new FieldLengthValidator(SubscriberRecord::width(column), this))
{
    // A validator, not a maximum length: QLineEdit would cut a longer stored value on display.
    setValidator(m_validator);
    connect(source, &DataSource::changed, this, &DBEdit::refresh);
    connect(this, &QLineEdit::textEdited, this, &DBEdit::store);
    refresh();
}

void DBEdit::refresh()
{
    const Dataset *dataset = m_source ? m_source->dataSet() : nullptr;
    setReadOnly(!(dataset && dataset->isActive() && dataset->canModify()));
    // Posted, cancelled or moved off: nothing typed is left to take back.
    if (!dataset || !dataset->isEditing())
        m_typing = false;
    // While this field writes its own text, the row's notices would only echo it back and move
    // the typing position.
    if (m_storing)
        return;
    // displayText checks the row: a dataset may tell of a change of state while its cursor
    // still stands on a row it has just dropped.
    const QString value = dataset ? dataset->displayText(dataset->recNo(), m_column) : QString();
    if (value == text())
        return;
    m_validator->setShownLength(int(value.size()));
    setText(value);
    setCursorPosition(0);
}

void DBEdit::store(const QString &text)
{
    Dataset *dataset = m_source ? m_source->dataSet() : nullptr;
    if (!dataset)
        return;
    m_storing = true;
    const bool stored = ErrorBoundary::run([&] {
        if (!dataset->isEditing())
            dataset->edit();
        // What Escape brings back: the column as the row holds it once editing has begun,
        // which may be newer than what was shown.
        if (!m_typing)
            m_beforeTyping = dataset->displayText(dataset->recNo(), m_column);
        dataset->setFieldText(m_column, text);
    });
    m_storing = false;
    m_typing = stored && dataset->isEditing();
    m_validator->setShownLength(int(this->text().size()));
    if (!stored)
        refresh(); // show what the row really holds
}

void DBEdit::revert()
{
    Dataset *dataset = m_source ? m_source->dataSet() : nullptr;
    m_typing = false;
    if (!dataset)
        return;
    m_storing = true;
    ErrorBoundary::run([&] { dataset->setFieldText(m_column, m_beforeTyping); });
    m_storing = false;
    refresh();
    selectAll();
}

bool DBEdit::canModify() const
{
    const Dataset *dataset = m_source ? m_source->dataSet() : nullptr;
    return dataset && dataset->isActive() && dataset->canModify();
}

bool DBEdit::event(QEvent *event)
{
    // Ctrl+Home and Ctrl+End move to the first and the last row (the window's keys), not to
    // the ends of this one line, which Home and End reach.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier &&
            (key->key() == Qt::Key_Home || key->key() == Qt::Key_End)) {
            event->ignore();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void DBEdit::keyPressEvent(QKeyEvent *event)
{
    Dataset *dataset = m_source ? m_source->dataSet() : nullptr;
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (dataset && dataset->isActive() && modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            if (m_typing) {
                revert();
                return;
            }
            if (dataset->isEditing()) {
                ErrorBoundary::run([&] { dataset->cancel(); });
                return;
            }
            break;
        case Qt::Key_Insert:
            if (canModify()) {
                ErrorBoundary::run([&] { dataset->insert(); });
                return;
            }
            break;
        case Qt::Key_F2:
            if (canModify() && !dataset->isEditing()) {
                ErrorBoundary::run([&] { dataset->edit(); });
                return;
            }
            break;
        default:
            break;
        }
    }
    if (dataset && dataset->isActive() && modifiers == Qt::ControlModifier &&
        event->key() == Qt::Key_Delete) {
        if (canModify() && !dataset->isEmpty() && DeleteConfirmation::ask(window()))
            ErrorBoundary::run([&] { dataset->remove(); });
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void DBEdit::focusOutEvent(QFocusEvent *event)
{
    // Typing left behind is part of the row now; Escape in the field cancels the row.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        m_typing = false;
    QLineEdit::focusOutEvent(event);
}

DataSource *DBEdit::dataSource() const
{
    return m_source;
}
