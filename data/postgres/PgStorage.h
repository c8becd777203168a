#pragma once

#include "postgres/PgBulkLoad.h"
#include "postgres/PgEdits.h"
#include "postgres/PgHistory.h"
#include "postgres/PgImage.h"
#include "postgres/PgReads.h"
#include "postgres/PgSchema.h"
#include "postgres/PgSession.h"
#include "postgres/PgSync.h"
#include "storage/DirectoryStorage.h"

#include <memory>

// The directory as the table "RedEzo" on a PostgreSQL server: one PgSession, on a connection of
// its own or one shared with others (PgSessionShare), and the roles that work in it. Other columns
// the table may have are never read or written.
class PgStorage final : public DirectoryStorage
{
public:
    explicit PgStorage(std::shared_ptr<PgConnection> connection);
    ~PgStorage() override;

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
    PgSession m_session;
    PgReads m_reads;
    PgEdits m_edits;
    PgSchema m_schema;
    PgHistory m_history;
    PgBulkLoad m_bulkLoad;
    PgSync m_sync;
    PgImage m_image;
};
