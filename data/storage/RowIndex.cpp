/*
 * Keeps rowids in one of two forms: a range given by its first rowid and count, or an explicit
 * list. Edits that leave a range gapless only adjust those two numbers; others go through
 * materialise(), after which the list form stays until clear() or setRange(). For a list,
 * m_descents counts neighbouring pairs that do not increase, and each edit must keep it exact,
 * because indexOf() and isAscending() rely on zero meaning sorted. Positions passed in are not
 * checked.
 */
#include "storage/RowIndex.h"

#include <algorithm>

void RowIndex::clear()
{
    m_dense = true;
    m_first = 1;
    m_count = 0;
    m_rowids = {};
    m_descents = 0;
}

void RowIndex::setRange(qint64 firstRowid, int count)
{
    clear();
    m_first = firstRowid;
    m_count = count;
}

void RowIndex::setList(std::vector<qint64> rowids)
{
    clear();
    m_dense = false;
    m_rowids = std::move(rowids);
    for (std::size_t i = 1; i < m_rowids.size(); ++i) {
        // Equal neighbours count too: 5, 7, 7, 3 has two descents, at 7, 7 and at 7, 3.
        if (m_rowids[i - 1] >= m_rowids[i])
            ++m_descents;
    }
}

void RowIndex::materialise()
{
    if (!m_dense)
        return;
    std::vector<qint64> rowids(static_cast<std::size_t>(m_count));
    for (int i = 0; i < m_count; ++i)
        rowids[std::size_t(i)] = m_first + i;
    m_dense = false;
    m_rowids = std::move(rowids);
    m_descents = 0;
}

bool RowIndex::followsRange(qint64 rowid) const
{
    // Counted unsigned: a range may end at the largest rowid, past which nothing follows.
    return rowid > m_first && quint64(rowid) - quint64(m_first) == quint64(m_count);
}

int RowIndex::indexOf(qint64 rowid) const
{
    if (m_dense) {
        // Smaller rowids are ruled out first, so the unsigned difference is the true distance even
        // where a signed one would overflow.
        if (rowid < m_first || quint64(rowid) - quint64(m_first) >= quint64(m_count))
            return -1;
        return int(quint64(rowid) - quint64(m_first));
    }
    // Binary search is valid only without descents; otherwise a linear scan returns the first
    // match.
    if (m_descents == 0) {
        const auto it = std::lower_bound(m_rowids.begin(), m_rowids.end(), rowid);
        return it != m_rowids.end() && *it == rowid ? int(it - m_rowids.begin()) : -1;
    }
    const auto it = std::find(m_rowids.begin(), m_rowids.end(), rowid);
    return it != m_rowids.end() ? int(it - m_rowids.begin()) : -1;
}

bool RowIndex::isAscending(int from, int to) const
{
    if (m_dense || m_descents == 0)
        return true;
    // Part of an unsorted list may still ascend: in 5, 7, 3, 4 positions 2 to 3 do. A single
    // position always does.
    for (int i = from + 1; i <= to; ++i) {
        if (m_rowids[std::size_t(i - 1)] >= m_rowids[std::size_t(i)])
            return false;
    }
    return true;
}

void RowIndex::insert(int position, qint64 rowid)
{
    // An empty range can start at whatever rowid comes first, so it needs no list.
    if (m_dense && m_count == 0) {
        m_first = rowid;
        m_count = 1;
        return;
    }
    if (m_dense && position == m_count && followsRange(rowid)) {
        ++m_count; // appended with the next rowid: still a range
        return;
    }
    materialise();
    const auto pos = std::size_t(position);
    // Keep the count of descents up to date for the pairs this insertion breaks and makes.
    if (pos > 0 && pos < m_rowids.size() && m_rowids[pos - 1] >= m_rowids[pos])
        --m_descents;
    // Putting 9 between 1 and 4 leaves the pair 1, 9 ascending and makes one descent at 9, 4.
    if (pos > 0 && m_rowids[pos - 1] >= rowid)
        ++m_descents;
    if (pos < m_rowids.size() && rowid >= m_rowids[pos])
        ++m_descents;
    m_rowids.insert(m_rowids.begin() + qptrdiff(pos), rowid);
}

void RowIndex::append(const std::vector<qint64> &rowids, std::size_t count)
{
    // Lists the rowids even when the new ones would continue the range.
    materialise();
    count = std::min(count, rowids.size());
    m_rowids.reserve(m_rowids.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        // Comparing with back() also covers the seam between the old last rowid and the first new
        // one.
        if (!m_rowids.empty() && m_rowids.back() >= rowids[i])
            ++m_descents;
        m_rowids.push_back(rowids[i]);
    }
}

void RowIndex::remove(int position)
{
    if (m_dense && m_count == 1) {
        clear(); // the range may have held the largest rowid, which has no next
        return;
    }
    // Dropping either end of a range leaves it gapless: 10 to 14 without position 0 is 11 to 14. A
    // position in the middle forces the list.
    if (m_dense && (position == 0 || position == m_count - 1)) {
        if (position == 0)
            ++m_first;
        --m_count;
        return;
    }
    materialise();
    const auto pos = std::size_t(position);
    if (pos > 0 && m_rowids[pos - 1] >= m_rowids[pos])
        --m_descents;
    if (pos + 1 < m_rowids.size() && m_rowids[pos] >= m_rowids[pos + 1])
        --m_descents;
    // The two neighbours now meet, so their pair is counted: taking 9 out of 1, 9, 4 removes the
    // only descent, and lookups can use binary search again.
    if (pos > 0 && pos + 1 < m_rowids.size() && m_rowids[pos - 1] >= m_rowids[pos + 1])
        ++m_descents;
    m_rowids.erase(m_rowids.begin() + qptrdiff(pos));
}

quint64 RowIndex::fingerprint() const
{
    constexpr quint64 K = 0x9e3779b97f4a7c15ull;
    auto mix = [](quint64 h, quint64 value) {
        // Each step works on the previous result, which makes the digest depend on order.
        h = (h ^ value) * K;
        return h ^ (h >> 31);
    };
    // The seeds 1 and 2 make the form part of the digest, so the same rowids digest differently as
    // a range and as a list.
    if (m_dense)
        return mix(mix(1, quint64(m_first)), quint64(m_count));
    quint64 h = mix(2, m_rowids.size());
    for (const qint64 rowid : m_rowids)
        h = mix(h, quint64(rowid));
    return h;
}
