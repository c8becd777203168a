#pragma once

#include "sqlite/SqliteStatement.h"
#include "storage/StorageBulkLoad.h"

class SqliteConnection;
class SqliteSchema;
class SqliteSession;

// The data tool's loads into the directory as a SQLite file and its whole-table reads, in its
// SqliteSession. Appends run in one transaction that holds the write lock from its start, so a
// failed or abandoned load leaves the file as it was.
class SqliteBulkLoad final : public StorageBulkLoad
{
public:
    SqliteBulkLoad(SqliteSession &session, SqliteSchema &schema);

    void create(IfMadeMeanwhile meanwhile) override;
    void beginAppend() override;
    bool beginAppendIfEmpty() override;
    using StorageBulkLoad::appendRow;
    void appendRow(const Utf8Row &values) override;
    void commitAppend() override;
    bool addedToOneMadeMeanwhile() const override { return m_addedToOneMadeMeanwhile; }
    void rollbackAppend() override;
    void readAll(int pageRows, const std::function<void(const RowBlock &rows)> &page) override;
    void readFound(const std::vector<SearchCondition> &conditions, int pageRows,
                   const std::function<void(qint64 rows)> &counted,
                   const std::function<void(const RowBlock &rows)> &page) override;

    // Commits the write transaction (an append's or a sync's); a new directory gets its
    // indexes first and is then put in place.
    void commitWrite();
    // Refuses the row at this place in table order (from 1) when one of its values, the
    // statement's first eight columns, is no text: see readAll().
    static void refuseNotText(const SqliteStatement &statement, qint64 place);

private:
    bool startAppend(bool onlyIfEmpty);
    void addToTheFileThatAppeared();
    // Steps through the statement's rows (the eight columns first), handing them on pageRows
    // at a time; with refuse, a value that is no text fails the read (see readAll()).
    static void readPages(SqliteStatement &statement, int pageRows, bool refuse,
                          const std::function<void(const RowBlock &rows)> &page);

    SqliteSession &m_session;
    SqliteConnection &m_connection;
    SqliteSchema &m_schema;
    SqliteStatement m_append;
    bool m_addIfMadeMeanwhile = false;
    bool m_addedToOneMadeMeanwhile = false;
};
