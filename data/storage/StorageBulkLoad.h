#pragma once

#include "core/SearchStatement.h"
#include "storage/RowValues.h"

#include <QtGlobal>

#include <functional>
#include <vector>

class RowBlock;

// The data tool's loads and whole-table reads: making a directory, appending rows to it in one
// transaction, and reading all of it (or all a search finds) in one consistent state. Works in
// its storage's StorageSession: open (Access::Append to append), or made by create().
class StorageBulkLoad
{
public:
    // What create() does about a directory that someone else makes at the same name while the
    // new one is being filled, where the engine finds that out only when it puts the new one in
    // place (the file engine; the server refuses a second table at once).
    enum class IfMadeMeanwhile
    {
        Refuse, // the load fails, and neither directory changes
        AddToIt // the rows go into that one, as had it been there from the start
    };

    virtual ~StorageBulkLoad() = default;
    StorageBulkLoad(const StorageBulkLoad &) = delete;
    StorageBulkLoad &operator=(const StorageBulkLoad &) = delete;

    // Makes the directory (the file with its table, or the table on the server) and leaves the
    // session open for writing; refuses one that exists. The directory is made inside the
    // transaction that the append which must follow goes on with: only commitAppend() keeps
    // it, and a failed or abandoned load leaves nothing behind. (A new file is filled under a
    // temporary name beside its own and linked into place at the commit, never replacing a
    // file.)
    virtual void create(IfMadeMeanwhile meanwhile) = 0;
    // Appends rows at the end of the table as one transaction: begin, append, then commit or
    // roll back. Nothing is visible to others until the commit.
    virtual void beginAppend() = 0;
    // As beginAppend(), but only into a table that holds no rows: false, with nothing begun,
    // when it holds some. The check is made inside the append's transaction, which from then
    // on keeps everybody else from adding rows until it ends, so that rows another client adds
    // meanwhile are never mixed with the appended ones.
    virtual bool beginAppendIfEmpty() = 0;
    // The views need to live only during the call.
    virtual void appendRow(const Utf8Row &values) = 0;
    void appendRow(const RowValues &values);
    virtual void commitAppend() = 0;
    // After commitAppend(): true when the rows went, as IfMadeMeanwhile::AddToIt asks, into a
    // directory that someone else made meanwhile, so that this load made none.
    virtual bool addedToOneMadeMeanwhile() const { return false; }
    virtual void rollbackAppend() = 0;

    // Reads the whole table in natural order, pageRows rows at a time, as one consistent state.
    // Throws DataError naming the row and the column of a value that is no text (bytes that
    // are no UTF-8, a BLOB, a NUL inside), which no file or server would take back unchanged.
    virtual void readAll(int pageRows, const std::function<void(const RowBlock &rows)> &page) = 0;
    // Reads the rows a search finds (every row where there are no conditions) in natural
    // order, pageRows rows at a time, all in one consistent state: first, where counted is
    // given, how many there are, then the rows. Values that are no text come as the windows
    // show them. On the file the read lock is held until the last page is handed on.
    virtual void readFound(const std::vector<SearchCondition> &conditions, int pageRows,
                           const std::function<void(qint64 rows)> &counted,
                           const std::function<void(const RowBlock &rows)> &page) = 0;

protected:
    StorageBulkLoad() = default;
};
