#pragma once

#include "storage/StorageSchema.h"

class SqliteConnection;
class SqliteReads;
class SqliteSession;

// The search's indexes of the directory as a SQLite file, in its SqliteSession.
class SqliteSchema final : public StorageSchema
{
public:
    SqliteSchema(SqliteSession &session, SqliteReads &reads);

    int addIndexes(const std::function<void(int made, int missing)> &progress) override;

    // Makes the column's search index inside the write transaction under way; a name that
    // something else in the file bears is told, naming it.
    void makeIndex(int column);

private:
    SqliteSession &m_session;
    SqliteConnection &m_connection;
    SqliteReads &m_reads;
};
