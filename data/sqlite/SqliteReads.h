#pragma once

#include "sqlite/SqliteStatement.h"
#include "storage/StorageReads.h"

#include <optional>

class SqliteConnection;
class SqliteSession;

// The reads and the search of the directory as a SQLite file, in its SqliteSession.
class SqliteReads final : public StorageReads
{
public:
    explicit SqliteReads(SqliteSession &session);

    void loadIdentities(RowIndex &index) override;
    SearchPage searchStart(const std::vector<SearchCondition> &conditions, int limit) override;
    SearchPage searchAfter(const std::vector<SearchCondition> &conditions,
                           std::optional<qint64> after, int limit) override;
    using StorageReads::readRows;
    int readRows(const qint64 *ids, int count, const std::vector<SearchCondition> &conditions,
                 RowBlock &rows) override;
    bool readRow(qint64 id, RowValues &values, RowValues &stored) override;
    QString storedFormOfText(const QString &text) const override;
    std::optional<qint64> firstRowHolding(int column, QByteArrayView text) override;
    std::vector<int> indexedColumns() override;
    void select(const QString &statement, const QStringList &values, RowBlock &rows) override;
    bool distinctValues(const RowIndex &rows, const std::vector<int> &columns,
                        std::vector<PickList *> &lists) override;

private:
    // A stretch of a search's rowids, after the rowid after (from the first where none), limit
    // of them (all for -1), and with counted how many rows it finds: see searchStart().
    void readSearch(const std::vector<SearchCondition> &conditions, bool counted,
                    std::optional<qint64> after, int limit, SearchPage &page);
    // statement, prepared anew unless it was prepared from wanted (its text kept in text).
    SqliteStatement &searchQuery(SqliteStatement &statement, QString &text, const QString &wanted);
    // Opens a second connection, read-only, to the file the session has open; false when the
    // file under the name is another one now, or cannot be opened.
    bool openSecondReader(SqliteConnection &reader) const;
    // Reads the lists of each half of the rows on a connection of its own, both in one state
    // of the file; false when that state could not be had, as while another program commits.
    bool readInHalves(SqliteConnection &second, const RowIndex &rows,
                      const std::vector<int> &columns, std::vector<PickList *> &lists);

    SqliteSession &m_session;
    SqliteConnection &m_connection;
    // The search's statements, kept for the next search by the same fields.
    SqliteStatement m_searchCount;
    QString m_searchCountText;
    SqliteStatement m_searchStretch;
    QString m_searchStretchText;
    // The rows of a search read by their rowids and checked against its conditions: a range,
    // and a list.
    SqliteStatement m_foundRange;
    QString m_foundRangeText;
    SqliteStatement m_foundList;
    QString m_foundListText;
    // Whether the file was found to count its commits in its header (a rollback journal).
    std::optional<bool> m_commitsCounted;
};
