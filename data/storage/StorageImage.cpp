/*
 * Supplies the names of the grants table and of the columns in which history entries travel.
 */
#include "storage/StorageImage.h"

#include "core/SubscriberRecord.h"

QString StorageImage::grantsTableName()
{
    return SubscriberRecord::tableName() + QStringLiteral("_grants");
}

const QStringList &StorageImage::historyColumns()
{
    static const QStringList columns = [] {
        // The order must match HistoryColumn, whose values index these names.
        QStringList names{QStringLiteral("entry"),   QStringLiteral("at"),
                          QStringLiteral("kind"),    QStringLiteral("row"),
                          QStringLiteral("version"), QStringLiteral("account"),
                          QStringLiteral("application")};
        // The old values start at HistoryOld, 7; the new ones follow after ColumnCount more.
        for (const char *side : {"old", "new"})
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                names << QLatin1String(side) + QLatin1Char('_') + SubscriberRecord::name(c);
        return names;
    }();
    return columns;
}
