#pragma once

#include "sqlite/SqliteStatement.h"

// Leaves a statement reset however its use ends, so that it keeps no read lock on the file and
// nothing of it.
class StatementReset final
{
public:
    explicit StatementReset(SqliteStatement &statement) : m_statement(statement) {}
    ~StatementReset() { m_statement.reset(); }
    StatementReset(const StatementReset &) = delete;
    StatementReset &operator=(const StatementReset &) = delete;

private:
    SqliteStatement &m_statement;
};
