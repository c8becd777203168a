/*
 * Presents chosen fields of a DatasetModel as a table of its own. Reads and writes go through
 * toSource, which swaps the shown column for its field and keeps the row number, and the source
 * then does the work. Changes travel the other way: the constructor connects the source's signals,
 * so that views here hear of its row changes, while changed cells and headers are first translated
 * back to shown columns.
 */
#include "dbcontrols/GridColumnsModel.h"

#include "dataset/DataSource.h"
#include "dbcontrols/DatasetModel.h"

#include <algorithm>
#include <utility>

GridColumnsModel::GridColumnsModel(DatasetModel *source, QList<int> fields, QObject *parent)
    : QAbstractTableModel(parent), m_source(source), m_fields(std::move(fields))
{
    // Rows come and go as the source's do, announced in the same steps.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this,
            &GridColumnsModel::beginResetModel);
    connect(source, &QAbstractItemModel::modelReset, this, &GridColumnsModel::endResetModel);
    // The paired signals bracket the source's change. They have to be passed on one by one,
    // because rowCount reads the source directly and a view must be told before and after that
    // count moves.
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int last) { beginInsertRows({}, first, last); });
    connect(source, &QAbstractItemModel::rowsInserted, this, &GridColumnsModel::endInsertRows);
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { beginRemoveRows({}, first, last); });
    connect(source, &QAbstractItemModel::rowsRemoved, this, &GridColumnsModel::endRemoveRows);
    connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this,
            [this] { emit layoutAboutToBeChanged(); });
    connect(source, &QAbstractItemModel::layoutChanged, this, [this] { emit layoutChanged(); });
    connect(source, &QAbstractItemModel::dataChanged, this, &GridColumnsModel::sourceDataChanged);
    connect(source, &QAbstractItemModel::headerDataChanged, this,
            &GridColumnsModel::sourceHeaderDataChanged);
}

int GridColumnsModel::rowCount(const QModelIndex &parent) const
{
    // The source is held by a QPointer, so once it is destroyed the table simply has no rows.
    return parent.isValid() || !m_source ? 0 : m_source->rowCount();
}

int GridColumnsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QModelIndex GridColumnsModel::toSource(const QModelIndex &index) const
{
    // An index that is invalid, out of range or from another model maps to an empty one; callers
    // then return an empty value or false instead of reaching the source.
    if (!m_source ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return m_source->index(index.row(), field(index.column()));
}

QVariant GridColumnsModel::data(const QModelIndex &index, int role) const
{
    const QModelIndex source = toSource(index);
    return source.isValid() ? source.data(role) : QVariant();
}

QVariant GridColumnsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!m_source)
        return {};
    // Rows are numbered as in the source, so a row header section needs no translation.
    if (orientation == Qt::Vertical)
        return m_source->headerData(section, orientation, role);
    // A section outside the shown columns gives -1 here and ends as an empty header.
    const int shown = field(section);
    return shown >= 0 ? m_source->headerData(shown, orientation, role) : QVariant();
}

Qt::ItemFlags GridColumnsModel::flags(const QModelIndex &index) const
{
    const QModelIndex source = toSource(index);
    return source.isValid() ? m_source->flags(source) : QAbstractTableModel::flags(index);
}

bool GridColumnsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const QModelIndex source = toSource(index);
    return source.isValid() && m_source->setData(source, value, role);
}

void GridColumnsModel::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                         const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid() || m_fields.isEmpty())
        return;
    // The shown columns whose fields lie in the changed range, as one span.
    int first = -1;
    int last = -1;
    // Fields may be shown in any order, so the whole list is searched. With fields {4, 9, 1} and a
    // change in source columns 1 to 4, columns 0 and 2 match and the span is 0 to 2. Column 1 lies
    // inside it and is merely read again.
    for (int c = 0; c < m_fields.size(); ++c) {
        if (m_fields[c] < topLeft.column() || m_fields[c] > bottomRight.column())
            continue;
        first = first < 0 ? c : std::min(first, c);
        last = std::max(last, c);
    }
    if (first >= 0)
        emit dataChanged(index(topLeft.row(), first), index(bottomRight.row(), last), roles);
}

void GridColumnsModel::sourceHeaderDataChanged(Qt::Orientation orientation, int first, int last)
{
    if (orientation == Qt::Vertical) {
        emit headerDataChanged(orientation, first, last);
        return;
    }
    // The changed sections are source fields, which may be scattered here, so the whole header is
    // announced.
    if (!m_fields.isEmpty())
        emit headerDataChanged(orientation, 0, int(m_fields.size()) - 1);
}
