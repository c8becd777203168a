/*
 * Relays the signals of the bound dataset as its own and follows each with changed(), so a control
 * may listen to that one signal alone. A switch drops the old connections, stores the new dataset,
 * connects it and only then tells the controls.
 */
#include "dataset/DataSource.h"

DataSource::DataSource(QObject *parent) : QObject(parent) {}

void DataSource::setDataSet(Dataset *dataSet)
{
    if (m_dataSet == dataSet)
        return;
    // The handles are kept so that exactly these connections are cut; left in place, the former
    // dataset would go on driving the controls.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_dataSet = dataSet;
    if (dataSet) {
        m_connections << connect(dataSet, &Dataset::activeChanged, this, [this](bool active) {
            emit activeChanged(active);
            emit changed();
        });
        m_connections << connect(dataSet, &Dataset::stateChanged, this,
                                 [this](Dataset::State state) {
                                     emit stateChanged(state);
                                     emit changed();
                                 });
        m_connections << connect(dataSet, &Dataset::positionChanged, this, [this](int row) {
            emit positionChanged(row);
            emit changed();
        });
        m_connections << connect(dataSet, &Dataset::rowChanged, this, [this](int row) {
            emit rowChanged(row);
            emit changed();
        });
        m_connections << connect(dataSet, &Dataset::rowInserted, this, [this](int row) {
            emit rowInserted(row);
            emit changed();
        });
        m_connections << connect(dataSet, &Dataset::rowRemoved, this, [this](int row) {
            emit rowRemoved(row);
            emit changed();
        });
        m_connections << connect(dataSet, &Dataset::reset, this, [this] {
            emit reset();
            emit changed();
        });
    }
    // By now dataSet() gives the new dataset, so a slot can read it. A null dataset is announced
    // too, with nothing connected.
    emit dataSetChanged(dataSet);
    emit changed();
}
