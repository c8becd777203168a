#pragma once

#include "sqlite/SqliteStatement.h"
#include "storage/StorageImage.h"

#include <QStringList>

class DataError;
class SqliteBulkLoad;
class SqliteConnection;
class SqliteSession;

// The whole directory file as backup, restore and copy carry it, in its SqliteSession: rows by
// their rowids, the side tables, and the record of a server's rights, "RedEzo_grants", where a
// backup of a server holds one.
class SqliteImage final : public StorageImage
{
public:
    SqliteImage(SqliteSession &session, SqliteBulkLoad &bulkLoad);

    void readImage(int pageRows, const RowsPage &rows, const SidePage &side,
                   const HistoryPage &history, std::vector<Grant> &grants) override;
    bool beginImage(Into into) override;
    void writeRows(const std::vector<qint64> &ids, const RowBlock &rows) override;
    void writeSideRows(const SideTable &table, const RowBlock &rows) override;
    void writeHistory(const RowBlock &entries) override;
    QStringList applyGrants(const std::vector<Grant> &grants) override;
    void commitImage() override;
    void rollbackImage() override;
    bool copyWholeFile(const QString &newFile) override;

private:
    // Whether the file holds a plain table of this name (no view, no virtual table).
    bool hasTable(const QString &name);
    DataError failure(const DataError &error) const;

    SqliteSession &m_session;
    SqliteConnection &m_connection;
    SqliteBulkLoad &m_bulkLoad;
    SqliteStatement m_insert;
    SqliteStatement m_history;
    // The statements of the search's indexes dropped for the writing, made again at the commit.
    QStringList m_indexes;
};
