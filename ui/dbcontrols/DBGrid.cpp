#include "dbcontrols/DBGrid.h"

#include "app/ErrorBoundary.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/Dataset.h"
#include "dbcontrols/DBEdit.h"
#include "dbcontrols/DBGridDelegate.h"
#include "dbcontrols/DBGridHeader.h"
#include "dbcontrols/DBNavigator.h"
#include "dbcontrols/DatasetModel.h"
#include "dbcontrols/DeleteConfirmation.h"
#include "dbcontrols/GridColumnsModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaObject>

DBGrid::DBGrid(DatasetModel *model, const QList<DBGridColumn> &columns, QWidget *parent)
    : QTableView(parent), m_model(model), m_delegate(new DBGridDelegate(this)),
      m_header(new DBGridHeader(this))
{
    QList<int> fields;
    for (const DBGridColumn &column : columns)
        fields << column.field;
    // The view's model holds only the columns shown, so that nothing reading the grid (a
    // screen reader among them) meets the others.
    m_columns = new GridColumnsModel(model, fields, this);
    setHorizontalHeader(m_header);
    setModel(m_columns);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone); // a cell too narrow cuts its text off
    setCornerButtonEnabled(false);

    m_header->setSectionResizeMode(QHeaderView::Interactive);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_header->setHighlightSections(false);
    // The row header is only the current-row indicator: fixed width, one fixed row height, so
    // that nothing ever measures all the rows of a big table.
    QHeaderView *rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultAlignment(Qt::AlignCenter);
    rows->setHighlightSections(false);
    rows->setFixedWidth(12);

    for (int i = 0; i < columns.size(); ++i) {
        const DBGridColumn &column = columns[i];
        m_delegate->setColumnStyle(i, QColor(column.colour), column.alignment,
                                   SubscriberRecord::width(column.field));
        m_header->setSectionColour(i, QColor(column.colour));
        setColumnWidth(i, column.width >= 0 ? column.width : m_header->sectionSizeHint(i));
    }

    connect(m_delegate, &DBGridDelegate::cellTyped, this, &DBGrid::startRowEdit);
    if (DataSource *source = model->dataSource())
        connect(source, &DataSource::changed, this, &DBGrid::followDataSet);
    connect(qApp, &QApplication::focusChanged, this, &DBGrid::focusChanged);
    followDataSet();
}

void DBGrid::paintEvent(QPaintEvent *event)
{
    // The rows in view are read in one go, just those, before their cells ask for them.
    Dataset *dataset = dataSet();
    const int top = rowAt(0);
    if (dataset && top >= 0) {
        int bottom = rowAt(viewport()->height() - 1);
        if (bottom < 0)
            bottom = model()->rowCount() - 1;
        dataset->willShow(top, bottom - top + 1);
    }
    QTableView::paintEvent(event);
}

Dataset *DBGrid::dataSet() const
{
    return m_model->dataSet();
}

bool DBGrid::canModify() const
{
    const Dataset *dataset = dataSet();
    return dataset && dataset->isActive() && dataset->canModify();
}

int DBGrid::firstShownColumn() const
{
    return m_header->logicalIndex(0);
}

int DBGrid::field(int column) const
{
    return m_columns->field(column);
}

void DBGrid::followDataSet()
{
    const Dataset *dataset = dataSet();
    if (!dataset || dataset->state() != Dataset::State::Insert)
        m_appended = false;
    const int row = dataset ? dataset->recNo() : -1;
    m_following = true;
    if (row < 0 || row >= m_columns->rowCount()) {
        selectionModel()->clear();
    } else if (currentIndex().row() != row) {
        const int column = currentIndex().isValid() && !isColumnHidden(currentIndex().column())
                               ? currentIndex().column()
                               : firstShownColumn();
        const QModelIndex index = m_columns->index(row, column);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index);
    }
    m_following = false;
}

void DBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The base first writes a cell being edited into its (still current) row.
    QTableView::currentChanged(current, previous);
    if (m_following || !current.isValid() || m_model->isChangingRows())
        return;
    Dataset *dataset = dataSet();
    if (!dataset || !dataset->isActive() || current.row() == dataset->recNo())
        return;
    ErrorBoundary::run([&] { dataset->moveTo(current.row()); });
    if (dataset->recNo() != current.row()) {
        // The move failed, or leaving a new row dropped it: show where the cursor really is,
        // once the view has finished handling the click or key that got here.
        QMetaObject::invokeMethod(this, &DBGrid::followDataSet, Qt::QueuedConnection);
    }
}

void DBGrid::startRowEdit(QWidget *editor)
{
    Dataset *dataset = dataSet();
    if (!dataset || dataset->isEditing())
        return;
    if (!ErrorBoundary::run([&] {
            if (currentIndex().row() != dataset->recNo())
                dataset->moveTo(currentIndex().row());
            dataset->edit();
        }))
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

void DBGrid::commitPendingEdit()
{
    QWidget *editor = indexWidget(currentIndex());
    if (!editor)
        return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void DBGrid::moveDown(Dataset &dataset)
{
    const bool onLastRow = dataset.recNo() == dataset.rowCount() - 1;
    if (dataset.state() == Dataset::State::Insert && !dataset.isModified()) {
        // An untouched new row: at the end there is nothing further to go to; elsewhere the
        // row is dropped and the cursor stays where it was.
        if (!onLastRow)
            dataset.cancel();
        return;
    }
    dataset.next();
    if (dataset.eof() && canModify()) {
        dataset.append();
        m_appended = true;
    }
}

void DBGrid::moveUp(Dataset &dataset)
{
    const bool onLastRow = dataset.recNo() == dataset.rowCount() - 1;
    if (dataset.state() == Dataset::State::Insert && !dataset.isModified() && onLastRow) {
        dataset.cancel(); // back to the row that was last before it
        return;
    }
    dataset.prior();
}

void DBGrid::leave(bool forward)
{
    // The next control of the window's tab chain outside this grid and its cell editor.
    QWidget *next = this;
    do {
        next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
    } while (next != this &&
             (isAncestorOf(next) || next->window() != window() || !next->isVisibleTo(window()) ||
              !next->isEnabled() || !(next->focusPolicy() & Qt::TabFocus)));
    if (next != this)
        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void DBGrid::keyPressEvent(QKeyEvent *event)
{
    // Tab moves between the cells; Ctrl+Tab and Ctrl+Shift+Tab lead out of the grid.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        commitPendingEdit();
        leave(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    Dataset *dataset = dataSet();
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (dataset && dataset->isActive() && modifiers == Qt::NoModifier) {
        // Keys that move or change rows first write a cell being edited, as leaving it would.
        switch (event->key()) {
        case Qt::Key_Down:
            commitPendingEdit();
            ErrorBoundary::run([&] { moveDown(*dataset); });
            return;
        case Qt::Key_Up:
            commitPendingEdit();
            ErrorBoundary::run([&] { moveUp(*dataset); });
            return;
        case Qt::Key_Insert:
            commitPendingEdit();
            if (canModify())
                ErrorBoundary::run([&] {
                    dataset->insert();
                    m_appended = false;
                });
            return;
        case Qt::Key_Escape:
            // An open cell editor takes Escape itself and reverts the cell.
            if (dataset->isEditing())
                ErrorBoundary::run([&] { dataset->cancel(); });
            return;
        default:
            break;
        }
    }
    if (dataset && dataset->isActive() && modifiers == Qt::ControlModifier &&
        event->key() == Qt::Key_Delete) {
        commitPendingEdit();
        if (canModify() && !dataset->isEmpty() && DeleteConfirmation::ask(this))
            ErrorBoundary::run([&] { dataset->remove(); });
        return;
    }
    QTableView::keyPressEvent(event);
}

bool DBGrid::isBoundControl(const QWidget *widget) const
{
    const DataSource *mine = m_model->dataSource();
    for (; widget; widget = widget->parentWidget()) {
        if (const auto *grid = qobject_cast<const DBGrid *>(widget))
            return grid->dataModel()->dataSource() == mine;
        if (const auto *edit = qobject_cast<const DBEdit *>(widget))
            return edit->dataSource() == mine;
        if (const auto *navigator = qobject_cast<const DBNavigator *>(widget))
            return navigator->dataSource() == mine;
    }
    return false;
}

void DBGrid::focusChanged(QWidget *, QWidget *now)
{
    // A row Down started at the end is dropped, when untouched, once the focus leaves every
    // control of the binding. Into the record panel the user goes to fill it in; to another
    // program (no focus widget at all) the user goes and comes back.
    if (!m_appended || !now || isBoundControl(now))
        return;
    m_appended = false;
    Dataset *dataset = dataSet();
    if (dataset && dataset->isActive() && dataset->state() == Dataset::State::Insert &&
        !dataset->isModified())
        ErrorBoundary::run([&] { dataset->cancel(); });
}
