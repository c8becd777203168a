#include "dataset/PickListCache.h"

#include "core/DataError.h"
#include "dataset/TableDataset.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Brings one column's list up to date after writes that took the texts in changed out of some
// rows and put them into others: each is taken out of the list, and put back where its first
// row now stands among the others', if a row still holds it. The texts not in changed kept
// their rows, so the list's order is their first rows' order still; the place of a text is
// found by halving, each step one seek of the column's index.
PickList updatedList(TableDataset &table, int column, const PickList &list,
                     std::vector<QByteArray> changed)
{
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    std::vector<int> dropped;
    for (int k = 0; k < list.size(); ++k) {
        const QByteArrayView text = list.utf8(k);
        for (const QByteArray &value : changed) {
            if (value.size() == text.size() &&
                PickList::sameBytes(value.constData(), text.data(), std::size_t(text.size()))) {
                dropped.push_back(k);
                break;
            }
        }
    }
    std::vector<std::pair<qint64, QByteArrayView>> held; // first row, text
    for (const QByteArray &value : changed) {
        if (const std::optional<qint64> row = table.firstRowHolding(column, value))
            held.emplace_back(*row, value);
    }
    std::sort(held.begin(), held.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });

    // Positions among the texts kept, and back in the list as it is.
    const int kept = list.size() - int(dropped.size());
    const auto listPosition = [&](int keptPosition) {
        int position = keptPosition;
        for (const int d : dropped) {
            if (d <= position)
                ++position;
        }
        return position;
    };
    std::vector<std::pair<int, QByteArrayView>> added;
    int low = 0;
    for (const auto &[row, text] : held) {
        int high = kept;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            const std::optional<qint64> first =
                table.firstRowHolding(column, list.utf8(listPosition(middle)));
            // A kept text that no row holds: the table changed in a way the writes do not tell.
            if (!first)
                throw DataError(QStringLiteral("Список значений не совпадает со справочником"));
            if (*first < row)
                low = middle + 1;
            else
                high = middle;
        }
        added.emplace_back(low < kept ? listPosition(low) : list.size(), text);
    }
    return list.spliced(dropped, added);
}

} // namespace

const PickLists &PickListCache::lists(TableDataset &table)
{
    table.open();
    table.first();
    // Read after the move, which may have posted a row, and before the walk, so that a change
    // made while the rows are walked moves the token away from the one kept.
    const QByteArray token = table.changeToken();
    if (!token.isEmpty() && (token == m_token || update(table, token))) {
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

bool PickListCache::update(TableDataset &table, const QByteArray &token)
{
    TableDataset::CriterionTexts changed;
    if (m_token.isEmpty() || !table.ownChangesBetween(m_token, token, changed))
        return false;
    const auto &columns = SearchCriteria::columns();
    try {
        const std::vector<int> indexed = table.indexedColumns();
        PickLists updated = m_lists;
        for (std::size_t i = 0; i < changed.size(); ++i) {
            if (changed[i].empty())
                continue;
            if (std::find(indexed.begin(), indexed.end(), int(columns[i])) == indexed.end())
                return false; // a scan per text would cost more than the walk
            updated.lists[i] = updatedList(table, columns[i], m_lists.lists[i], changed[i]);
        }
        m_lists = std::move(updated);
    } catch (const DataError &) {
        return false; // the walk tells what fails
    }
    m_token = token;
    ++m_updates;
    return true;
}

void PickListCache::clear()
{
    m_token.clear();
    m_lists = {};
}
