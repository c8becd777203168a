/*
 * Walks the wanted ids and the read in step with one cursor that only moves forward, so take()
 * needs ascending identities and finish() comes last.
 */
#include "storage/RangeMerge.h"

#include "storage/RowBlock.h"

RangeMerge::RangeMerge(const qint64 *ids, int count, RowBlock &rows)
    : m_ids(ids), m_count(count), m_rows(rows)
{}

bool RangeMerge::take(qint64 id)
{
    // With ids 3, 5, 9, a first take(5) appends one blank for 3 and returns true; take(6) then
    // returns false and moves nothing.
    while (m_next < m_count && m_ids[m_next] < id) {
        m_rows.appendBlankRow();
        ++m_blanks;
        ++m_next;
    }
    if (m_next < m_count && m_ids[m_next] == id) {
        ++m_next;
        return true;
    }
    return false;
}

void RangeMerge::finish()
{
    for (; m_next < m_count; ++m_next, ++m_blanks)
        m_rows.appendBlankRow();
}
