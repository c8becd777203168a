#include "storage/DirectoryStorage.h"

#include "core/DataError.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"

#include <QCryptographicHash>
#include <QStringEncoder>

#include <algorithm>
#include <charconv>
#include <limits>

bool DirectoryStorage::readAsOneRange(const qint64 *ids, int count)
{
    for (int i = 1; i < count; ++i) {
        if (ids[i - 1] >= ids[i])
            return false;
    }
    // Ascending, so the span fits in 64 bits unsigned, whatever the identities.
    return quint64(ids[count - 1]) - quint64(ids[0]) <= 4 * quint64(count);
}

std::optional<qint64> DirectoryStorage::firstAfter(std::optional<qint64> after)
{
    if (!after)
        return std::numeric_limits<qint64>::min();
    if (*after == std::numeric_limits<qint64>::max())
        return std::nullopt;
    return *after + 1;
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

void DirectoryStorage::appendRow(const RowValues &values)
{
    std::array<QByteArray, SubscriberRecord::ColumnCount> bytes;
    appendRow(SubscriberRecord::utf8Row(values, bytes));
}

void DirectoryStorage::appendSelected(int columnCount,
                                      const std::function<QString(int)> &columnName,
                                      const std::function<bool()> &nextRow,
                                      const std::function<QByteArrayView(int)> &value,
                                      RowBlock &rows)
{
    // The eight columns by name and in table order; others (an identity, extra columns) are
    // left out.
    QStringList names;
    for (int c = 0; c < columnCount; ++c)
        names << columnName(c);
    const auto from = recordColumns(names);
    QByteArrayView row[SubscriberRecord::ColumnCount];
    while (nextRow()) {
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            row[c] = value(from[std::size_t(c)]);
        rows.appendRow(row);
    }
}

std::vector<int> DirectoryStorage::searchColumnsWhere(const std::function<bool(int column)> &wanted)
{
    std::vector<int> columns;
    for (const SubscriberRecord::Column column : SearchCriteria::columns()) {
        if (wanted(column))
            columns.push_back(column);
    }
    return columns;
}

QString DirectoryStorage::indexName(int column)
{
    return SubscriberRecord::tableName() + QLatin1Char('_') + SubscriberRecord::name(column);
}

void DirectoryStorage::fillIdentities(RowIndex &index, const QString &table, qint64 rows,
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
        index.setRange(first, int(rows));
        return;
    }
    index.setList(list(rows));
}

QString DirectoryStorage::insertStatement(const QString &table, const QString &columns,
                                          QChar markerSign)
{
    QStringList markers;
    for (int c = 1; c <= SubscriberRecord::ColumnCount; ++c)
        markers << markerSign + QString::number(c);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table, columns, markers.join(QLatin1String(", ")));
}

QString DirectoryStorage::syncTableName()
{
    return SubscriberRecord::tableName() + QStringLiteral("_ldap");
}

void DirectoryStorage::insertSyncedRows(const QStringList &keys, const std::vector<RowValues> &rows)
{
    for (qsizetype i = 0; i < keys.size(); ++i)
        insertSynced(keys[i], rows[std::size_t(i)]);
}

QString DirectoryStorage::syncSignature(const RowValues &values)
{
    // The hash of "N" or "T", the UTF-8 length, ':' and the UTF-8 bytes of each value in turn:
    // a blank value and an empty text differ, and a value's end is marked by its length. Made
    // once for each row a sync reads or writes, so the bytes are laid out in one array that is
    // kept for the next call instead of being made value by value.
    thread_local QByteArray bytes;
    thread_local QByteArray utf8;
    bytes.resize(0);
    for (const QString &value : values) {
        // A lone surrogate is '?' in toUtf8() but U+FFFD from an encoder: a text with any
        // surrogate is taken by toUtf8(), as signatures already stored were made.
        const bool surrogates =
            std::any_of(value.begin(), value.end(), [](QChar ch) { return ch.isSurrogate(); });
        qsizetype size = 0;
        if (surrogates) {
            utf8 = value.toUtf8();
            size = utf8.size();
        } else {
            QStringEncoder encoder(QStringEncoder::Utf8);
            utf8.resize(encoder.requiredSpace(value.size()));
            size = encoder.appendToBuffer(utf8.data(), value) - utf8.data();
        }
        char length[24];
        const auto written = std::to_chars(length, length + sizeof length, size);
        bytes.append(value.isNull() ? 'N' : 'T');
        bytes.append(length, written.ptr - length);
        bytes.append(':');
        bytes.append(utf8.constData(), size);
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
