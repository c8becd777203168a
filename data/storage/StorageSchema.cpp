/*
 * Names a column's index by table and column, joined by '_'.
 */
#include "storage/StorageSchema.h"

#include "core/SubscriberRecord.h"

QString StorageSchema::indexName(int column)
{
    return SubscriberRecord::tableName() + QLatin1Char('_') + SubscriberRecord::name(column);
}
