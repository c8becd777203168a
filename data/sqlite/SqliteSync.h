#pragma once

#include "sqlite/SqliteStatement.h"
#include "storage/StorageSync.h"

class SqliteBulkLoad;
class SqliteConnection;
class SqliteSession;

// The data tool's sync into the directory as a SQLite file, in its SqliteSession: the side
// table is "RedEzo_ldap" in the file, the keys seen in the connection's temporary schema.
class SqliteSync final : public StorageSync
{
public:
    SqliteSync(SqliteSession &session, SqliteBulkLoad &bulkLoad);

    void beginSync() override;
    std::vector<SyncedRow> findSynced(const QStringList &keys) override;
    qint64 insertSynced(const QString &key, const RowValues &values) override;
    void updateSynced(const QString &key, qint64 id, unsigned changed,
                      const RowValues &values) override;
    qint64 removeUnseen(bool apply,
                        const std::function<void(const RowValues &values)> &removed) override;
    void commitSync() override;
    void rollbackSync() override;

private:
    // Ties the key to the row, as holding these values.
    void linkSynced(const QString &key, qint64 id, const RowValues &values);
    // Finalises the statements the sync prepared.
    void endSyncStatements();

    SqliteSession &m_session;
    SqliteConnection &m_connection;
    SqliteBulkLoad &m_bulkLoad;
    // The sync's statements, prepared once for it.
    SqliteStatement m_syncSeen;
    SqliteStatement m_syncFind;
    SqliteStatement m_syncInsert;
    SqliteStatement m_syncLink;
    bool m_syncTableExists = false; // learnt by beginSync()
};
