#pragma once

#include "storage/PickList.h"

#include <QAbstractListModel>

// The texts of one pick list as a flat list model, for a drop-down field. The list is handed
// over whole and read a row at a time, so a field with a hundred thousand values costs nothing
// until the rows are shown.
class PickListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit PickListModel(QObject *parent = nullptr);

    // Replaces the texts; views see one reset.
    void setList(PickList list);
    const PickList &list() const { return m_list; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    PickList m_list;
};
