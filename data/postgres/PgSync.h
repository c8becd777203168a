#pragma once

#include "storage/StorageSync.h"

#include <optional>

class PgBulkLoad;
class PgConnection;
class PgEdits;
class PgSession;

// The data tool's sync into the directory on a PostgreSQL server, in its PgSession: the side
// table is "RedEzo_ldap" in the table's schema.
class PgSync final : public StorageSync
{
public:
    PgSync(PgSession &session, PgEdits &edits, PgBulkLoad &bulkLoad);

    void beginSync() override;
    std::vector<SyncedRow> findSynced(const QStringList &keys) override;
    qint64 insertSynced(const QString &key, const RowValues &values) override;
    void insertSyncedRows(const QStringList &keys, const std::vector<RowValues> &rows) override;
    void updateSynced(const QString &key, qint64 id, unsigned changed,
                      const RowValues &values) override;
    qint64 removeUnseen(bool apply,
                        const std::function<void(const RowValues &values)> &removed) override;
    void commitSync() override;
    void rollbackSync() override;

private:
    // Makes the side table where this sync found none.
    void makeSyncTable();
    // Ties the key to the row, as holding these values.
    void linkSynced(const QString &key, qint64 id, const RowValues &values);

    PgSession &m_session;
    PgConnection &m_connection;
    PgEdits &m_edits;
    PgBulkLoad &m_bulkLoad;
    bool m_syncTableExists = false; // learnt by beginSync()
    // The sequence that numbers the table's rows, asked once a sync (none: the rows are made one
    // by one), and whether the identity column takes a number only when told to override it.
    std::optional<QString> m_syncSequence;
    bool m_syncIdentityAlways = false;
};
