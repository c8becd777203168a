#pragma once

#include "postgres/PgValueLimits.h"
#include "storage/StorageBulkLoad.h"

#include <QByteArray>

class PgConnection;
class PgHistory;
class PgSchema;
class PgSession;

// The data tool's loads into the directory on a PostgreSQL server (by COPY) and its
// whole-table reads, in its PgSession.
class PgBulkLoad final : public StorageBulkLoad
{
public:
    PgBulkLoad(PgSession &session, PgSchema &schema, PgHistory &history);

    void create(IfMadeMeanwhile meanwhile) override;
    void beginAppend() override;
    bool beginAppendIfEmpty() override;
    using StorageBulkLoad::appendRow;
    void appendRow(const Utf8Row &values) override;
    void commitAppend() override;
    void rollbackAppend() override;
    void readAll(int pageRows, const std::function<void(const RowBlock &rows)> &page) override;
    void readFound(const std::vector<SearchCondition> &conditions, int pageRows,
                   const std::function<void(qint64 rows)> &counted,
                   const std::function<void(const RowBlock &rows)> &page) override;

    // Commits the write transaction (an append's or a sync's); a table made in it gets the
    // search's indexes and counts first.
    void commitWrite();
    // A value in COPY's text format (tab between values, a line per row, \N for a blank one).
    static void appendCopyValue(QByteArray &buffer, QByteArrayView value);

private:
    // Starts the transaction (unless create() started it) and the COPY; with onlyIfEmpty first
    // locks the table against other writers and returns false, ending the transaction, when it
    // holds rows.
    bool startAppend(bool onlyIfEmpty);
    // The rows the search finds (all where there are no conditions) in natural order, handed
    // on pageRows at a time; inside the caller's transaction, which makes them one state.
    void readPages(const std::vector<SearchCondition> &conditions, int pageRows,
                   const std::function<void(const RowBlock &rows)> &page);

    PgSession &m_session;
    PgConnection &m_connection;
    PgSchema &m_schema;
    PgHistory &m_history;
    // What the table's columns hold, learnt before the COPY starts (see PgValueLimits).
    PgValueLimits m_limits;
    QByteArray m_copyBuffer;
};
