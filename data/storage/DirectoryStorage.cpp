#include "storage/DirectoryStorage.h"

#include "core/DataError.h"

bool DirectoryStorage::readAsOneRange(const qint64 *ids, int count)
{
    for (int i = 1; i < count; ++i) {
        if (ids[i - 1] >= ids[i])
            return false;
    }
    return ids[count - 1] - ids[0] <= 4 * qint64(count);
}

std::array<int, SubscriberRecord::ColumnCount>
DirectoryStorage::recordColumns(const QStringList &names)
{
    std::array<int, SubscriberRecord::ColumnCount> from{};
    int found = 0;
    bool same = true;
    for (int c = 0; c < names.size(); ++c) {
        const int column = SubscriberRecord::indexOf(names[c]);
        if (column < 0)
            continue;
        same = same && column == found;
        if (found < SubscriberRecord::ColumnCount)
            from[std::size_t(found)] = c;
        ++found;
    }
    if (!same || found != SubscriberRecord::ColumnCount)
        throw DataError(QStringLiteral("Запрос должен вернуть столбцы %1, а возвращает %2")
                            .arg(SubscriberRecord::columnList(), names.join(QLatin1String(", "))));
    return from;
}
