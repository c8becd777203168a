/*
 * Hands a row of QStrings to the engine's appendRow() as UTF-8, keeping the byte arrays alive
 * until it returns.
 */
#include "storage/StorageBulkLoad.h"

#include <QByteArray>

#include <array>

void StorageBulkLoad::appendRow(const RowValues &values)
{
    std::array<QByteArray, SubscriberRecord::ColumnCount> bytes;
    appendRow(SubscriberRecord::utf8Row(values, bytes));
}
