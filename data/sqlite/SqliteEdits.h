#pragma once

#include "storage/StorageEdits.h"

class SqliteConnection;
class SqliteSession;

// The edits of the directory as a SQLite file, in its SqliteSession.
class SqliteEdits final : public StorageEdits
{
public:
    explicit SqliteEdits(SqliteSession &session);

    qint64 insertRow(const RowValues &values) override;
    bool updateRow(qint64 id, unsigned changed, const RowValues &values,
                   const RowValues &stored) override;
    bool deleteRow(qint64 id, const RowBlock &shown, int shownRow) override;

private:
    // After a conditional write of one row: whether it changed the row, the write stamped.
    bool stampIfOneRowChanged();

    SqliteSession &m_session;
    SqliteConnection &m_connection;
};
