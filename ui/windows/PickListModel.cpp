#include "windows/PickListModel.h"

#include <utility>

PickListModel::PickListModel(QObject *parent) : QAbstractListModel(parent) {}

void PickListModel::setList(PickList list)
{
    beginResetModel();
    m_list = std::move(list);
    endResetModel();
}

int PickListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_list.size();
}

QVariant PickListModel::data(const QModelIndex &index, int role) const
{
    // A drop-down field with nothing chosen asks for its text with an invalid index.
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::ParentIsInvalid))
        return {};
    // An editable drop-down field reads its texts as EditRole, its list as DisplayRole.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return m_list.text(index.row());
}
