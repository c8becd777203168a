#include "storage/StorageImage.h"

#include "core/SubscriberRecord.h"

QString StorageImage::grantsTableName()
{
    return SubscriberRecord::tableName() + QStringLiteral("_grants");
}
