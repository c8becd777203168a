#include "dataset/PickListCache.h"

#include "dataset/TableDataset.h"

const PickLists &PickListCache::lists(TableDataset &table)
{
    table.open();
    table.first();
    // Read after the move, which may have posted a row, and before the walk, so that a change
    // made while the rows are walked moves the token away from the one kept.
    const QByteArray token = table.changeToken();
    if (!token.isEmpty() && token == m_token) {
        // The walk's end without the walk: the same last row and flags, and the bound controls
        // told once, as the walk tells them.
        table.disableControls();
        table.last();
        table.enableControls();
        return m_lists;
    }
    clear();
    m_lists = BuildPickLists(table);
    ++m_builds;
    m_token = token;
    return m_lists;
}

void PickListCache::clear()
{
    m_token.clear();
    m_lists = {};
}
