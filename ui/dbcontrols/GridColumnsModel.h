#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

class DatasetModel;

// The columns one grid shows, out of the rows of a DatasetModel: the grid's column i is the
// field fields[i]. A view over it, and whoever reads the view (a screen reader), meets only
// the columns shown, in the order shown. Rows, cells and the row header are the source's,
// followed as they change.
class GridColumnsModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    GridColumnsModel(DatasetModel *source, QList<int> fields, QObject *parent = nullptr);

    DatasetModel *source() const { return m_source; }
    // The field shown in a column, and the column showing a field (-1 when none does).
    int field(int column) const { return m_fields.value(column, -1); }
    int column(int field) const { return int(m_fields.indexOf(field)); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    QModelIndex toSource(const QModelIndex &index) const;
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                           const QList<int> &roles);
    void sourceHeaderDataChanged(Qt::Orientation orientation, int first, int last);

    QPointer<DatasetModel> m_source;
    QList<int> m_fields;
};
