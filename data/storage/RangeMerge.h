#pragma once

#include <QtGlobal>

class RowBlock;

// Turns one range read, its rows in identity order, into the rows asked for: each identity
// asked for gets its row, or a blank one where the read has none (a row deleted meanwhile).
// Rows another program added inside the range are skipped.
class RangeMerge final
{
public:
    // ids ascending, count of them; the rows are appended to rows.
    RangeMerge(const qint64 *ids, int count, RowBlock &rows);

    // Whether more of the read is wanted.
    bool wantsMore() const { return m_next < m_count; }
    // Takes the read's next row, of identity id: appends blanks for the identities before it
    // that the read passed by, and returns whether it is asked for, when the caller appends it.
    bool take(qint64 id);
    // Appends blanks for the identities the read never reached.
    void finish();
    // How many blanks were appended.
    int blanks() const { return m_blanks; }

private:
    const qint64 *m_ids = nullptr;
    int m_count = 0;
    int m_next = 0;
    int m_blanks = 0;
    RowBlock &m_rows;
};
