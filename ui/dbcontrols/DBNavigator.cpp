/*
 * Turns ten tool buttons into cursor moves and row edits on whatever dataset the binding holds at
 * that moment. A mouse click goes straight to perform(), while a keyboard request comes through
 * trigger(); perform() then makes the dataset call inside ErrorBoundary. Changes of the binding
 * come back through DataSource::changed, from which the enabled state of the buttons is worked out
 * afresh.
 */
#include "dbcontrols/DBNavigator.h"

#include "app/ErrorBoundary.h"
#include "dataset/DataSource.h"
#include "dataset/Dataset.h"
#include "dbcontrols/DBGrid.h"
#include "dbcontrols/DatasetModel.h"
#include "dbcontrols/DeleteConfirmation.h"
#include "dbcontrols/NavigatorGlyphs.h"

#include <QApplication>
#include <QToolButton>

namespace {

// Both tables are indexed with the value of Button, so their entries must stay in the order of
// that enumeration.
const char *const buttonNames[DBNavigator::ButtonCount] = {
    "First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};

// What each button does, for its tooltip and for screen readers: the glyphs alone say little.
const char16_t *const buttonTexts[DBNavigator::ButtonCount] = {
    u"Первая запись",   u"Предыдущая запись", u"Следующая запись", u"Последняя запись",
    u"Вставить запись", u"Удалить запись",    u"Изменить запись",  u"Сохранить запись",
    u"Отменить правку", u"Обновить данные"};

// The grid being typed in, if it shows this binding.
DBGrid *gridBeingEdited(const DataSource *source)
{
    // While a cell is typed in, the focus is in its editor, a descendant of the grid, hence the
    // walk up the parents. The nearest grid decides: one that shows another binding gives null.
    for (QWidget *widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (auto *grid = qobject_cast<DBGrid *>(widget))
            return grid->dataModel()->dataSource() == source ? grid : nullptr;
    }
    return nullptr;
}

} // namespace

DBNavigator::DBNavigator(DataSource *source, QWidget *parent) : QWidget(parent), m_source(source)
{
    for (int i = 0; i < ButtonCount; ++i) {
        const auto which = Button(i);
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(buttonNames[i]));
        button->setAccessibleName(QString::fromUtf16(buttonTexts[i]));
        button->setToolTip(QString::fromUtf16(buttonTexts[i]));
        button->setIcon(NavigatorGlyphs::icon(which));
        button->setIconSize(QSize(NavigatorGlyphs::Size, NavigatorGlyphs::Size));
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QToolButton::clicked, this, [this, which] { perform(which); });
        m_buttons[std::size_t(i)] = button;
    }
    connect(source, &DataSource::changed, this, &DBNavigator::updateButtons);
    updateButtons();
}

void DBNavigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Equal buttons across the bar; the pixels that do not divide evenly go to the first ones.
    const int base = width() / ButtonCount;
    // At a width of 234, base is 23 and extra is 4: four buttons of 24 pixels and six of 23 make
    // 96 + 138 = 234, leaving no gap at the right.
    const int extra = width() % ButtonCount;
    int left = 0;
    for (int i = 0; i < ButtonCount; ++i) {
        const int buttonWidth = base + (i < extra ? 1 : 0);
        m_buttons[std::size_t(i)]->setGeometry(left, 0, buttonWidth, height());
        left += buttonWidth;
    }
}

void DBNavigator::updateButtons()
{
    const Dataset *dataset = m_source ? m_source->dataSet() : nullptr;
    const bool open = dataset && dataset->isActive();
    const bool modifiable = open && dataset->canModify();
    // Each flag builds on the one before, so without a dataset the conditions stop at open,
    // nothing is dereferenced and the whole bar is disabled.
    const bool editing = modifiable && dataset->isEditing();
    const auto enable = [this](Button which, bool on) { button(which)->setEnabled(on); };
    enable(Button::First, open && !dataset->bof());
    enable(Button::Prior, open && !dataset->bof());
    enable(Button::Next, open && !dataset->eof());
    enable(Button::Last, open && !dataset->eof());
    enable(Button::Insert, modifiable);
    enable(Button::Refresh, open && dataset->canRefresh());
    enable(Button::Delete, modifiable && !dataset->isEmpty());
    enable(Button::Edit, modifiable && !dataset->isEditing());
    enable(Button::Post, editing);
    enable(Button::Cancel, editing);
}

void DBNavigator::trigger(Button which)
{
    // A disabled button sends no click, but a direct call would get through, so the state is
    // checked here.
    if (button(which)->isEnabled())
        perform(which);
}

void DBNavigator::perform(Button which)
{
    Dataset *dataset = m_source ? m_source->dataSet() : nullptr;
    if (!dataset)
        return;
    // A click on the bar does not close a cell editor; without this step Post would save the row
    // without the text still in the editor.
    if (DBGrid *grid = gridBeingEdited(m_source))
        grid->commitPendingEdit();
    // A refusal ends the action before the dataset is asked to remove anything; the cell text
    // committed above is not taken back.
    if (which == Button::Delete && !DeleteConfirmation::ask(window()))
        return;
    ErrorBoundary::run([&] {
        switch (which) {
        case Button::First:
            dataset->first();
            break;
        case Button::Prior:
            dataset->prior();
            break;
        case Button::Next:
            dataset->next();
            break;
        case Button::Last:
            dataset->last();
            break;
        case Button::Insert:
            dataset->insert();
            break;
        case Button::Delete:
            dataset->remove();
            break;
        case Button::Edit:
            dataset->edit();
            break;
        case Button::Post:
            dataset->post();
            break;
        case Button::Cancel:
            dataset->cancel();
            break;
        case Button::Refresh:
            dataset->refresh();
            break;
        }
    });
}

DataSource *DBNavigator::dataSource() const
{
    return m_source;
}
