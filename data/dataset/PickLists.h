#pragma once

#include "core/SearchStatement.h"
#include "storage/PickList.h"

#include <array>

class Dataset;

// For each search criterion, the distinct non-blank values of its column in order of first
// occurrence, letter case and spaces counting.
struct PickLists
{
    std::array<PickList, SearchCriteria::Count> lists;
};

// One pass over the whole table with its own cursor: opens it if needed, moves to the first
// row (posting a changed row being edited, cancelling an unchanged one) and walks to the end,
// so the table stands on its last row afterwards. Blank values are left out of the lists.
PickLists BuildPickLists(Dataset &table);
