#pragma once

#include "dataset/PickLists.h"

#include <QByteArray>

class TableDataset;

// The pick lists of the whole table, kept from one build to the next while the table stays
// unchanged: most times the search window is shown again nothing was written in between, and
// a walk over a million rows would find the same lists. After writes of the view's own, and
// nobody else's, a list whose column is indexed is brought up to date from the written values
// alone: each one's first row is found through the index, and it takes its place among the
// others by the same seeks.
class PickListCache final
{
public:
    // Does to the table what BuildPickLists does: opens it, moves to its first row (posting a
    // changed row being edited, cancelling an unchanged one) and leaves it on its last row, its
    // bound controls there. The rows are walked only when the table changed since the lists
    // were built, other than by the view's own writes to indexed columns; otherwise the kept
    // lists are returned, brought up to date.
    const PickLists &lists(TableDataset &table);
    // Forgets the kept lists, so that the next call walks the rows.
    void clear();

    // How many times the rows were walked, and the lists brought up to date instead; for tests
    // and measurements.
    int builds() const { return m_builds; }
    int updates() const { return m_updates; }

private:
    // Brings the kept lists from m_token to token; false, with them unchanged, when that cannot
    // be done without a walk.
    bool update(TableDataset &table, const QByteArray &token);

    PickLists m_lists;
    QByteArray m_token; // the table's change token when m_lists were built; empty: none kept
    int m_builds = 0;
    int m_updates = 0;
};
