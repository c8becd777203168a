#include "DBNavigator.h"

#include "DBGrid.h"
#include "DataSetModel.h"
#include "DataSource.h"
#include "Dataset.h"
#include "DeleteConfirmation.h"
#include "ErrorBoundary.h"
#include "NavigatorGlyphs.h"

#include <QApplication>
#include <QToolButton>

namespace {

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
    const Dataset *data = m_source ? m_source->dataSet() : nullptr;
    const bool open = data && data->isActive();
    const bool modifiable = open && data->canModify();
    const bool editing = modifiable && data->isEditing();
    const auto enable = [this](Button which, bool on) { button(which)->setEnabled(on); };
    enable(Button::First, open && !data->bof());
    enable(Button::Prior, open && !data->bof());
    enable(Button::Next, open && !data->eof());
    enable(Button::Last, open && !data->eof());
    enable(Button::Insert, modifiable);
    enable(Button::Refresh, modifiable);
    enable(Button::Delete, modifiable && !data->isEmpty());
    enable(Button::Edit, modifiable && !data->isEditing());
    enable(Button::Post, editing);
    enable(Button::Cancel, editing);
}

void DBNavigator::perform(Button which)
{
    Dataset *data = m_source ? m_source->dataSet() : nullptr;
    if (!data)
        return;
    if (DBGrid *grid = gridBeingEdited(m_source))
        grid->commitPendingEdit();
    if (which == Button::Delete && !DeleteConfirmation::ask(window()))
        return;
    ErrorBoundary::run([&] {
        switch (which) {
        case Button::First:
            data->first();
            break;
        case Button::Prior:
            data->prior();
            break;
        case Button::Next:
            data->next();
            break;
        case Button::Last:
            data->last();
            break;
        case Button::Insert:
            data->insert();
            break;
        case Button::Delete:
            data->remove();
            break;
        case Button::Edit:
            data->edit();
            break;
        case Button::Post:
            data->post();
            break;
        case Button::Cancel:
            data->cancel();
            break;
        case Button::Refresh:
            data->refresh();
            break;
        }
    });
}

DataSource *DBNavigator::dataSource() const
{
    return m_source;
}
