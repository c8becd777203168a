#include "sqlite/SqliteListReader.h"

#include "core/SubscriberRecord.h"
#include "sqlite/StatementReset.h"
#include "storage/PickList.h"
#include "storage/RowIndex.h"

#include <QStringList>

#include <algorithm>

namespace {

// Rows read between two looks at the stop signal.
constexpr int StopCheckRows = 256;

} // namespace

SqliteListReader::SqliteListReader(sqlite3 *db, const std::vector<int> &columns)
    : m_columns(columns.size())
{
    QStringList names;
    for (const int column : columns)
        names << SubscriberRecord::name(column);
    m_range = SqliteStatement(
        db, QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid")
                .arg(names.join(QLatin1String(", ")), SubscriberRecord::tableName()));
}

void SqliteListReader::read(const RowIndex &rows, int from, int to, const std::atomic<bool> &stop)
{
    // The view lists its rows in identity order but for rows this program inserted in between
    // since it was read; each stretch that ascends is one range scan.
    const bool ascending = from < to && rows.isAscending(from, to - 1);
    for (int start = from; start < to && !stop;) {
        int end = ascending ? to : start + 1;
        while (end < to && rows.at(end - 1) < rows.at(end))
            ++end;
        readRange(rows, start, end, stop);
        start = end;
    }
}

void SqliteListReader::readRange(const RowIndex &rows, int from, int to,
                                 const std::atomic<bool> &stop)
{
    const StatementReset reset(m_range);
    m_range.bind(1, rows.at(from));
    m_range.bind(2, rows.at(to - 1));
    int next = from;
    int sinceCheck = 0;
    while (next < to && m_range.step()) {
        const qint64 rowid = m_range.int64(0);
        // Rows deleted since the view was read are passed over, as their blank values are.
        while (next < to && rows.at(next) < rowid)
            ++next;
        if (next < to && rows.at(next) == rowid) {
            for (std::size_t c = 0; c < m_columns.size(); ++c)
                keep(m_columns[c], m_range.utf8(int(c) + 1));
            ++next;
        }
        if (++sinceCheck == StopCheckRows) {
            sinceCheck = 0;
            if (stop)
                return;
        }
    }
}

void SqliteListReader::keep(Column &column, QByteArrayView text)
{
    if (text.isEmpty())
        return; // a blank or empty value is in no list
    const std::uint32_t hash = PickList::hashOf(text);
    Recent &recent = column.recent[hash % RecentSlots];
    if (recent.used && recent.hash == hash && recent.length == std::uint32_t(text.size()) &&
        PickList::sameBytes(column.bytes.data() + recent.start, text.data(),
                            std::size_t(text.size())))
        return; // kept before: this later occurrence changes no list
    recent = Recent{column.bytes.size(), std::uint32_t(text.size()), hash, true};
    column.bytes.append(text.data(), std::size_t(text.size()));
    column.lengths.push_back(std::uint32_t(text.size()));
    column.hashes.push_back(hash);
}

void SqliteListReader::addTo(std::size_t column, PickList &list) const
{
    // A slice at a time, so that the list fetches the slots of many texts together.
    constexpr std::size_t Slice = 1024;
    const Column &texts = m_columns[column];
    QByteArrayView views[Slice];
    std::size_t start = 0;
    for (std::size_t i = 0; i < texts.lengths.size();) {
        const std::size_t n = std::min(Slice, texts.lengths.size() - i);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t length = texts.lengths[i + k];
            views[k] = QByteArrayView(texts.bytes.data() + start, qsizetype(length));
            start += length;
        }
        list.insert(views, texts.hashes.data() + i, int(n));
        i += n;
    }
}
