#pragma once

#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "storage/RowBlock.h"

#include <QString>

#include <optional>
#include <vector>

class StorageReads;
class RowIndex;

// Reads the texts of rows known by their identities a page at a time and keeps the pages used
// last, so that a cursor over a million rows reads only what it shows or walks past.
//
// The rows of a search are read with its conditions: each row is checked as it is read, and a
// page in which a row is gone or no longer holds what the search asks is not kept; the caller
// is told instead, and searches again. Other rows deleted since the view was read show blank.
class RowPages final
{
public:
    static constexpr int PageRows = 64;
    static constexpr int MaxPages = 32;
    // A walk forwards reads pages twice as long as the one before, up to WalkRows, so that a
    // server is asked once per many rows; the pages kept hold at most MaxPages * PageRows rows
    // besides the newest.
    static constexpr int WalkRows = 1024;

    // Reads through the storage, which must stay open while pages are read; the rows of a
    // search with its conditions.
    void attach(StorageReads *storage, std::vector<SearchCondition> conditions = {});
    void release();

    // The page holding the row at that index position, and the row's place in it; none where
    // a row of the page read is no longer found by the search (never without conditions).
    // Throws DataError when the storage refuses the read.
    const RowBlock *rowsFor(const RowIndex &index, int indexRow, int *rowInPage);
    // Reads the rows at index positions first … first + count - 1 (at most WalkRows) in one go,
    // unless the row at first was read already: a screenful about to be painted costs one read
    // of just its rows. False where a row read is no longer found by the search, as rowsFor().
    // A failure is kept for the rowsFor() that follows, which throws it.
    bool prefetch(const RowIndex &index, int first, int count);

    // A failed read of rows as the user is told it: with what failed in front where the
    // engine's words do not say it.
    static DataError readFailure(const DataError &error);

    // Forgets what was read, and that a read failed, so that the next read asks again.
    void drop();
    // Lets the next read ask the storage again after a failure.
    void forgetFailure() { m_readFailure.reset(); }

private:
    struct Page
    {
        int first = 0; // index position of the page's first row
        RowBlock rows;
    };

    // False where a row read is no longer found by the search.
    bool load(const RowIndex &index, Page &page, int rows);
    // Reads rows rows from index position first into a new page kept as the most recent; none,
    // and nothing kept, where a row read is no longer found by the search.
    const Page *readPage(const RowIndex &index, int first, int rows);
    const Page *pageHolding(int indexRow);

    StorageReads *m_storage = nullptr;
    std::vector<SearchCondition> m_conditions;
    std::vector<Page> m_pages; // most recently used last
    // Why the last page could not be read (another program holds the file, say). Until it is
    // forgotten every read fails at once with it, so that painting a screenful of rows waits
    // for the file once, not once per value.
    std::optional<DataError> m_readFailure;
};
