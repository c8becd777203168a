#include "dbcontrols/DBEdit.h"

#include "app/ErrorBoundary.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/Dataset.h"
#include "dbcontrols/FieldLengthValidator.h"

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
        dataset->setFieldText(m_column, text);
    });
    m_storing = false;
    m_validator->setShownLength(int(this->text().size()));
    if (!stored)
        refresh(); // show what the row really holds
}

DataSource *DBEdit::dataSource() const
{
    return m_source;
}
