/*
 * Names the history table and translates kinds to and from their stored words.
 */
#include "storage/StorageHistory.h"

#include "core/SubscriberRecord.h"

namespace {

// Indexed by Kind, so the order must follow the enumeration.
constexpr const char *KindNames[] = {"insert", "update", "delete", "truncate",
                                     "empty",  "start",  "pruned", "restored"};

} // namespace

QString StorageHistory::tableName()
{
    return SubscriberRecord::tableName() + QStringLiteral("_history");
}

QString StorageHistory::kindName(Kind kind)
{
    return QLatin1String(KindNames[int(kind)]);
}

std::optional<StorageHistory::Kind> StorageHistory::kindNamed(const QString &name)
{
    // The comparison is exact: "Insert" finds no kind.
    for (int k = 0; k < int(std::size(KindNames)); ++k) {
        if (name == QLatin1String(KindNames[k]))
            return Kind(k);
    }
    return std::nullopt;
}
