#pragma once

#include "sqlite/SqliteBulkLoad.h"
#include "sqlite/SqliteEdits.h"
#include "sqlite/SqliteHistory.h"
#include "sqlite/SqliteImage.h"
#include "sqlite/SqliteReads.h"
#include "sqlite/SqliteSchema.h"
#include "sqlite/SqliteSession.h"
#include "sqlite/SqliteSync.h"
#include "storage/DirectoryStorage.h"

// The directory as a SQLite file: one SqliteSession, and the roles that work in it. Rows are
// known by their rowids.
class SqliteStorage final : public DirectoryStorage
{
public:
    explicit SqliteStorage(QString path);
    ~SqliteStorage() override;

    StorageSession &session() override { return m_session; }
    StorageReads &reads() override { return m_reads; }
    StorageEdits &edits() override { return m_edits; }
    StorageBulkLoad &bulkLoad() override { return m_bulkLoad; }
    StorageSchema &schema() override { return m_schema; }
    StorageSync &sync() override { return m_sync; }
    StorageHistory &history() override { return m_history; }
    StorageImage &image() override { return m_image; }

private:
    // In the order each needs the ones before it.
    SqliteSession m_session;
    SqliteReads m_reads;
    SqliteEdits m_edits;
    SqliteSchema m_schema;
    SqliteBulkLoad m_bulkLoad;
    SqliteSync m_sync;
    SqliteHistory m_history;
    SqliteImage m_image;
};
