#pragma once

class StorageBulkLoad;
class StorageEdits;
class StorageHistory;
class StorageImage;
class StorageReads;
class StorageSchema;
class StorageSession;
class StorageSync;

// Everything that talks to a database engine about the subscriber table, as one object per
// directory that owns the engine's session and hands out its roles. The datasets, their
// cursor, states and rules, the pick lists and the search are one piece of code over the
// session, reads and edits; the data tool's loads, its index command and its sync each take
// the role they work with. Each engine (the SQLite file, the PostgreSQL server) implements
// every role once, all of them over the one session.
//
// The roles live as long as the storage, and work in its one session: what one role does (a
// transaction begun, the session closed) is what the others find.
class DirectoryStorage
{
public:
    virtual ~DirectoryStorage() = default;
    DirectoryStorage(const DirectoryStorage &) = delete;
    DirectoryStorage &operator=(const DirectoryStorage &) = delete;

    virtual StorageSession &session() = 0;
    virtual StorageReads &reads() = 0;
    virtual StorageEdits &edits() = 0;
    virtual StorageBulkLoad &bulkLoad() = 0;
    virtual StorageSchema &schema() = 0;
    virtual StorageSync &sync() = 0;
    virtual StorageHistory &history() = 0;
    virtual StorageImage &image() = 0;

protected:
    DirectoryStorage() = default;
};
