#pragma once

#include "dataset/PickLists.h"

#include <QByteArray>

class TableDataset;

// The pick lists of the whole table, kept from one build to the next while the table stays
// unchanged: most times the search window is shown again nothing was written in between, and
// a walk over a million rows would find the same lists.
class PickListCache final
{
public:
    // Does to the table what BuildPickLists does: opens it, moves to its first row (posting a
    // changed row being edited, cancelling an unchanged one) and leaves it on its last row, its
    // bound controls there. The rows are walked only when the table changed since the lists
    // were built; otherwise the kept lists are returned.
    const PickLists &lists(TableDataset &table);
    // Forgets the kept lists, so that the next call walks the rows.
    void clear();

    // How many times the rows were walked; for tests and measurements.
    int builds() const { return m_builds; }

private:
    PickLists m_lists;
    QByteArray m_token; // the table's change token when m_lists were built; empty: none kept
    int m_builds = 0;
};
