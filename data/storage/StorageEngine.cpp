/*
 * Holds the steps of reading and writing the table that need no engine: the caller passes its own
 * calls in as functions, and the code here settles the order, the checks and the mapping. Result
 * columns are matched by name before a row is copied, and identities become either a range or a
 * list. No state is kept between calls.
 */
#include "storage/StorageEngine.h"

#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"

#include <limits>

namespace StorageEngine {

// Equal neighbours fail as well as descending ones. Identities 10, 12, 17 span 7, within 4 * 3, so
// one range; 10, 30 span 20, over 4 * 2, so not.
bool readAsOneRange(const qint64 *ids, int count)
{
    for (int i = 1; i < count; ++i) {
        if (ids[i - 1] >= ids[i])
            return false;
    }
    // Ascending, so the span fits in 64 bits unsigned, whatever the identities.
    return quint64(ids[count - 1]) - quint64(ids[0]) <= 4 * quint64(count);
}

std::optional<qint64> firstAfter(std::optional<qint64> after)
{
    if (!after)
        return std::numeric_limits<qint64>::min();
    // Adding one to the largest value would overflow, which is undefined for signed numbers.
    if (*after == std::numeric_limits<qint64>::max())
        return std::nullopt;
    return *after + 1;
}

std::array<int, SubscriberRecord::ColumnCount> recordColumns(const QStringList &names)
{
    std::array<int, SubscriberRecord::ColumnCount> from{};
    int found = 0;
    bool same = true;
    for (int c = 0; c < names.size(); ++c) {
        const int column = SubscriberRecord::indexOf(names[c]);
        if (column < 0)
            continue;
        // A repeated or misplaced column no longer equals found, so it fails the check below.
        same = same && column == found;
        // Surplus matches are still counted, but must not write past the array.
        if (found < SubscriberRecord::ColumnCount)
            from[std::size_t(found)] = c;
        ++found;
    }
    if (!same || found != SubscriberRecord::ColumnCount)
        throw DataError(QStringLiteral("Запрос должен вернуть столбцы %1, а возвращает %2")
                            .arg(SubscriberRecord::columnList(), names.join(QLatin1String(", "))));
    return from;
}

void appendSelected(int columnCount, const std::function<QString(int)> &columnName,
                    const std::function<bool()> &nextRow,
                    const std::function<QByteArrayView(int)> &value, RowBlock &rows)
{
    // The eight columns by name and in table order; others (an identity, extra columns) are
    // left out.
    QStringList names;
    for (int c = 0; c < columnCount; ++c)
        names << columnName(c);
    // Throws before the first nextRow(), so a wrong statement appends nothing, even when its
    // result is empty.
    const auto from = recordColumns(names);
    QByteArrayView row[SubscriberRecord::ColumnCount];
    while (nextRow()) {
        // Every view must stay valid until appendRow(), while the later columns are fetched.
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            row[c] = value(from[std::size_t(c)]);
        rows.appendRow(row);
    }
}

std::vector<int> searchColumnsWhere(const std::function<bool(int column)> &wanted)
{
    std::vector<int> columns;
    for (const SubscriberRecord::Column column : SearchCriteria::columns()) {
        if (wanted(column))
            columns.push_back(column);
    }
    return columns;
}

void fillIdentities(RowIndex &index, const QString &table, qint64 rows,
                    const std::function<std::pair<qint64, qint64>()> &bounds,
                    const std::function<std::vector<qint64>(qint64 rows)> &list)
{
    if (rows > std::numeric_limits<int>::max() - 1)
        throw DataError(QStringLiteral("Слишком много строк в таблице %1").arg(table));
    if (rows == 0) {
        index.clear();
        return;
    }
    const auto [first, last] = bounds();
    // Without gaps the span is one less than the rows; counted unsigned, as it may be wider
    // than any signed 64-bit number.
    if (quint64(last) - quint64(first) == quint64(rows - 1)) {
        // Identities 5 to 9 in 5 rows give 4 == 4, a range; in 4 rows, 4 != 3, a list.
        index.setRange(first, int(rows));
        return;
    }
    index.setList(list(rows));
}

// Sign '$' gives $1, $2 and so on; table and columns go in unquoted, as given.
QString insertStatement(const QString &table, const QString &columns, QChar markerSign)
{
    QStringList markers;
    for (int c = 1; c <= SubscriberRecord::ColumnCount; ++c)
        markers << markerSign + QString::number(c);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table, columns, markers.join(QLatin1String(", ")));
}

} // namespace StorageEngine
