#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the data tool adds to a directory that was made otherwise: the indexes that serve the
// search, and (on the server) the counts a search reads. Works in its storage's
// StorageSession, open with Access::Append.
class StorageSchema
{
public:
    virtual ~StorageSchema() = default;
    StorageSchema(const StorageSchema &) = delete;
    StorageSchema &operator=(const StorageSchema &) = delete;

    // The indexes that serve the search: one for each column the search window searches by,
    // named indexName(). StorageBulkLoad::create() makes them with the rows, in the same
    // transaction. addIndexes() makes those missing in a directory made otherwise (a column that
    // already leads a usable index of the administrator's own counts as indexed, as
    // StorageReads::indexedColumns() tells), calling progress(made, missing) as it goes, and
    // returns how many it made: on the file all in one transaction; on the server each without
    // holding up readers or writers (a build that fails leaves nothing behind, and one left
    // invalid by an earlier failure is made again).
    virtual int addIndexes(const std::function<void(int made, int missing)> &progress) = 0;
    // Where the engine keeps the number of rows holding each value of the searched columns
    // (the server; create() makes them with the indexes): makes them in a directory that has
    // none, holding writers back meanwhile, never readers. Whether it made them.
    virtual bool addSearchCounts() { return false; }
    // Makes the side tables (SideTable::all()) that a directory made by an older version lacks,
    // as the table's owner's, where the engine keeps them apart from the first write that needs
    // them (the server); the names of those it made.
    virtual QStringList addSideTables() { return {}; }
    static QString indexName(int column);

protected:
    StorageSchema() = default;
};
