#pragma once

#include <QAbstractTableModel>
#include <QPointer>

class DataSource;
class Dataset;

// The rows of whichever dataset a binding points at, for item views. Cells are read on demand,
// so a view asks only for the rows it shows; the row count is kept here and follows the
// dataset's notifications, which become the model's inserts, removals and resets. The row
// header marks the current row: ► while browsing, I while it is edited, * while it is new.
class DatasetModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit DatasetModel(DataSource *source, QObject *parent = nullptr);

    DataSource *dataSource() const { return m_source; }
    Dataset *dataSet() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Stores a cell typed in a view into its row, putting the row into editing first. A failure
    // is shown in the error box and leaves the row as it was.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // True while the model announces rows inserted, removed or reset: a view moving its current
    // index then follows the model, not the user, and must not move the cursor.
    bool isChangingRows() const { return m_changingRows; }

private:
    void resetRows();
    void insertRow(int row);
    void removeRow(int row);
    void changeRow(int row);
    void moveIndicator();
    int dataSetRow(int row) const;

    QPointer<DataSource> m_source;
    int m_rows = 0;
    int m_indicatorRow = -1;
    int m_pendingInsert = -1;
    int m_pendingRemoval = -1;
    bool m_changingRows = false;
};
