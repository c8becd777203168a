#pragma once

#include <QtGlobal>

#include <vector>

// The identities (rowids) of a table's rows in the order the view shows them. A table whose
// rowids run without gaps, as a table that was only ever appended to has, is held as a range
// and costs no memory per row; otherwise every rowid is listed (8 bytes a row).
class RowIndex final
{
public:
    void clear();
    void setRange(qint64 firstRowid, int count);
    void setList(std::vector<qint64> rowids);

    int count() const { return m_dense ? m_count : int(m_rowids.size()); }
    qint64 at(int position) const { return m_dense ? m_first + position : m_rowids[position]; }
    // Position of the rowid, or -1.
    int indexOf(qint64 rowid) const;
    // True when the rowids of positions from..to (inclusive) increase along the positions,
    // so one range scan of the table returns exactly them in order.
    bool isAscending(int from, int to) const;

    void insert(int position, qint64 rowid);
    // Adds the rowids after the last position, in order.
    void append(const std::vector<qint64> &rowids, std::size_t count);
    void remove(int position);

    bool isRange() const { return m_dense; }
    // A digest of the rowids in order: two indexes holding different rows, or the same rows in
    // another order, give different values (but for a 64-bit chance).
    quint64 fingerprint() const;

private:
    void materialise();
    // Whether rowid is the one right after the range's last.
    bool followsRange(qint64 rowid) const;

    bool m_dense = true;
    qint64 m_first = 1;
    int m_count = 0;
    std::vector<qint64> m_rowids;
    // Number of places where the list does not ascend; zero means the whole list ascends.
    int m_descents = 0;
};
