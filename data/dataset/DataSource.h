#pragma once

#include "dataset/Dataset.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

// The binding that every data control reads through. It points at one dataset at a time and
// passes on that dataset's notifications, so a control never needs to know which one it is.
class DataSource final : public QObject
{
    Q_OBJECT

public:
    explicit DataSource(QObject *parent = nullptr);

    Dataset *dataSet() const { return m_dataSet; }
    void setDataSet(Dataset *dataSet);

signals:
    void dataSetChanged(Dataset *dataSet);
    void activeChanged(bool active);
    void stateChanged(Dataset::State state);
    void positionChanged(int row);
    void rowChanged(int row);
    void rowInserted(int row);
    void rowRemoved(int row);
    void reset();
    // Sent after any change that may alter what a control bound to the current row shows or
    // enables: switch, open, close, state, move, values, rows inserted or removed.
    void changed();

private:
    QPointer<Dataset> m_dataSet;
    QList<QMetaObject::Connection> m_connections;
};
