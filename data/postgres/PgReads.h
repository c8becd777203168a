#pragma once

#include "storage/StorageReads.h"

class PgConnection;
class PgResult;
class PgSession;

// The reads and the search of the directory on a PostgreSQL server, in its PgSession.
class PgReads final : public StorageReads
{
public:
    explicit PgReads(PgSession &session);

    void loadIdentities(RowIndex &index) override;
    SearchPage searchStart(const std::vector<SearchCondition> &conditions, int limit) override;
    SearchPage searchAfter(const std::vector<SearchCondition> &conditions,
                           std::optional<qint64> after, int limit) override;
    using StorageReads::readRows;
    int readRows(const qint64 *ids, int count, const std::vector<SearchCondition> &conditions,
                 RowBlock &rows) override;
    bool readRow(qint64 id, RowValues &values, RowValues &stored) override;
    std::optional<qint64> firstRowHolding(int column, QByteArrayView text) override;
    std::vector<int> indexedColumns() override;
    void select(const QString &statement, const QStringList &values, RowBlock &rows) override;
    bool distinctValues(const RowIndex &rows, const std::vector<int> &columns,
                        std::vector<PickList *> &lists) override;

    // Appends the eight values of a result's row, from its column firstColumn on.
    static void appendRow(const PgResult &result, int row, int firstColumn, RowBlock &rows);

private:
    void loadIdentitiesOnce(RowIndex &index);
    // A stretch of a search's identities: see searchStart().
    SearchPage readSearch(const std::vector<SearchCondition> &conditions, bool counted,
                          std::optional<qint64> after, int limit);

    PgSession &m_session;
    PgConnection &m_connection;
};
