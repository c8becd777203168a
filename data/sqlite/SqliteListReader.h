#pragma once

#include "sqlite/SqliteStatement.h"
#include "storage/ReallocBuffer.h"

#include <QByteArrayView>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class PickList;
class RowIndex;
struct sqlite3;

// Reads some columns of a part of the view's rows through one SQLite connection, in the view's
// order, and keeps what the pick lists need of them: each column's non-empty texts in row
// order, where a text met again shortly after is mostly left out, since only its first
// occurrence counts. The rows are read as a walk of the view reads them: a row the view lists
// that the file no longer holds reads as blank, and a row the file holds that the view does not
// list is not read.
//
// The reading and the lists are apart so that two readers can read two parts of the rows at
// once, each on its own connection and thread, and the lists then take the first part's texts
// and the second's, in order, a column at a time.
class SqliteListReader final
{
public:
    SqliteListReader(sqlite3 *db, const std::vector<int> &columns);

    // Reads view positions from .. to - 1. Returns early, the texts incomplete, once stop is
    // set (by another reader, which failed). Throws DataError.
    void read(const RowIndex &rows, int from, int to, const std::atomic<bool> &stop);

    // Adds the texts read of the column (its place among those asked for) to the list, in
    // row order.
    void addTo(std::size_t column, PickList &list) const;
    // Bytes kept of the column: a measure of the work its list will take.
    std::size_t bytes(std::size_t column) const { return m_columns[column].bytes.size(); }

private:
    // A text kept lately, by its hash: a cheap test for the repeats of a column with few values.
    struct Recent
    {
        std::size_t start = 0;
        std::uint32_t length = 0;
        std::uint32_t hash = 0;
        bool used = false;
    };
    static constexpr std::size_t RecentSlots = 2048;

    struct Column
    {
        ReallocBuffer<char> bytes;
        ReallocBuffer<std::uint32_t> lengths; // texts follow one another in bytes
        ReallocBuffer<std::uint32_t> hashes;  // each text's PickList::hashOf
        std::array<Recent, RecentSlots> recent;
    };

    // Rows whose identities ascend along the view: one range scan.
    void readRange(const RowIndex &rows, int from, int to, const std::atomic<bool> &stop);
    void keep(Column &column, QByteArrayView text);

    SqliteStatement m_range;
    std::vector<Column> m_columns;
};
