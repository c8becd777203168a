/*
 * Presents the rows of the binding's dataset as a Qt table model that keeps no cell text: data()
 * asks the dataset each time. The model holds just its own row count and the row of the indicator,
 * which the binding's signals bring up to date. A signal comes when the dataset has already
 * changed, yet Qt must hear of a change before and after it, so m_pendingInsert and
 * m_pendingRemoval translate row numbers in between. m_changingRows is set during a reset,
 * insertion or removal, when views may shift their current cell by themselves.
 */
#include "dbcontrols/DatasetModel.h"

#include "app/ErrorBoundary.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/Dataset.h"

#include <QScopedValueRollback>

DatasetModel::DatasetModel(DataSource *source, QObject *parent)
    : QAbstractTableModel(parent), m_source(source)
{
    connect(source, &DataSource::dataSetChanged, this, &DatasetModel::resetRows);
    connect(source, &DataSource::reset, this, &DatasetModel::resetRows);
    connect(source, &DataSource::rowInserted, this, &DatasetModel::insertRow);
    connect(source, &DataSource::rowRemoved, this, &DatasetModel::removeRow);
    connect(source, &DataSource::rowChanged, this, &DatasetModel::changeRow);
    connect(source, &DataSource::positionChanged, this, &DatasetModel::moveIndicator);
    connect(source, &DataSource::stateChanged, this, &DatasetModel::moveIndicator);
    resetRows();
}

Dataset *DatasetModel::dataSet() const
{
    return m_source ? m_source->dataSet() : nullptr;
}

int DatasetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int DatasetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : SubscriberRecord::ColumnCount;
}

QVariant DatasetModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const Dataset *data = dataSet();
    const int row = dataSetRow(index.row());
    // A row being removed translates to -1 and reads as empty text, since the dataset no longer
    // has it.
    return data && row >= 0 ? data->displayText(row, index.column()) : QString();
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < SubscriberRecord::ColumnCount
                   ? QVariant(SubscriberRecord::title(section))
                   : QVariant();
    if (section != m_indicatorRow)
        return QString();
    const Dataset *data = dataSet();
    if (data && data->state() == Dataset::State::Insert)
        return QStringLiteral("*");
    if (data && data->state() == Dataset::State::Edit)
        return QStringLiteral("I");
    return QStringLiteral("►");
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    const Dataset *data = dataSet();
    if (index.isValid() && data && data->isActive() && data->canModify())
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool DatasetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Dataset *data = dataSet();
    if (!data || role != Qt::EditRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    const QString text = value.toString();
    // A cell left without a change does not put its row into editing.
    if (!data->isEditing() && index.row() == data->recNo() &&
        text == data->displayText(index.row(), index.column()))
        return true;
    return ErrorBoundary::run([&] {
        // setFieldText takes a column but no row, so the cursor must first stand on the cell's row
        // and that row be in editing.
        if (index.row() != data->recNo())
            data->moveTo(index.row());
        if (!data->isEditing())
            data->edit();
        data->setFieldText(index.column(), text);
    });
}

// Translates a model row into a dataset row. With 5 rows and an insertion at 2, row 1 stays 1, 2
// becomes 3 and 4 becomes 5. With a removal at 2, row 1 stays 1, 2 gives -1 and 3 becomes 2.
int DatasetModel::dataSetRow(int row) const
{
    // The dataset tells of a row inserted or removed once it is done; until the model has
    // announced it, the model's rows are the rows as they were.
    if (m_pendingInsert >= 0 && row >= m_pendingInsert)
        return row + 1;
    if (m_pendingRemoval >= 0 && row >= m_pendingRemoval)
        return row == m_pendingRemoval ? -1 : row - 1;
    return row;
}

void DatasetModel::resetRows()
{
    const QScopedValueRollback changing(m_changingRows, true);
    beginResetModel();
    const Dataset *data = dataSet();
    m_rows = data && data->isActive() ? data->rowCount() : 0;
    m_indicatorRow = data ? data->recNo() : -1;
    endResetModel();
}

void DatasetModel::insertRow(int row)
{
    const Dataset *data = dataSet();
    // One row can be announced only if the dataset has exactly one more than the model, say 6
    // against 5. A row equal to m_rows appends; a mismatch falls back to a full reset.
    if (!data || data->rowCount() != m_rows + 1 || row < 0 || row > m_rows) {
        resetRows();
        return;
    }
    const QScopedValueRollback changing(m_changingRows, true);
    m_pendingInsert = row;
    beginInsertRows({}, row, row);
    ++m_rows;
    // The translation must end before endInsertRows(), because views called from there already ask
    // by the new numbers.
    m_pendingInsert = -1;
    endInsertRows();
}

void DatasetModel::removeRow(int row)
{
    const Dataset *data = dataSet();
    if (!data || data->rowCount() != m_rows - 1 || row < 0 || row >= m_rows) {
        resetRows();
        return;
    }
    // No row carries the mark until moveIndicator() next reads the cursor.
    if (m_indicatorRow == row)
        m_indicatorRow = -1;
    const QScopedValueRollback changing(m_changingRows, true);
    m_pendingRemoval = row;
    beginRemoveRows({}, row, row);
    --m_rows;
    m_pendingRemoval = -1;
    endRemoveRows();
}

void DatasetModel::changeRow(int row)
{
    if (row < 0 || row >= m_rows)
        return;
    emit dataChanged(index(row, 0), index(row, SubscriberRecord::ColumnCount - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
}

void DatasetModel::moveIndicator()
{
    const Dataset *data = dataSet();
    const int previous = m_indicatorRow;
    m_indicatorRow = data ? data->recNo() : -1;
    // The cursor may stand on a row the model does not count yet, which has no header section to
    // mark.
    if (m_indicatorRow >= m_rows)
        m_indicatorRow = -1;
    if (previous >= 0 && previous < m_rows)
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (m_indicatorRow >= 0 && m_indicatorRow != previous)
        emit headerDataChanged(Qt::Vertical, m_indicatorRow, m_indicatorRow);
}
