#include "sqlite/SqliteReads.h"

#include "core/DataError.h"
#include "core/WorkerThread.h"
#include "sqlite/SqliteListReader.h"
#include "sqlite/SqliteSession.h"
#include "sqlite/SqliteSql.h"
#include "sqlite/StatementReset.h"
#include "storage/PickList.h"
#include "storage/RangeMerge.h"
#include "storage/ReadTransaction.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"
#include "storage/StorageEngine.h"

#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>

#include <sqlite3.h>

using namespace SqliteSql;

namespace {

// How many times the two readers of the pick lists try to begin in one state of the file
// before one reader reads all the rows.
constexpr int SnapshotAttempts = 3;

// " and " and the search's condition with its values bound from marker first on, or nothing
// where there are no conditions: what a read of rows by their rowids adds to check them. The
// columns are written +COLUMN, which keeps the engine from reading the rows through a searched
// column's index (all of a value's rows) instead of by the rowids named.
QString alsoHolding(const std::vector<SearchCondition> &conditions, int first)
{
    if (conditions.empty())
        return {};
    return QStringLiteral(" and ") +
           SearchWhereClause(
               conditions,
               [](int column) { return QLatin1Char('+') + SubscriberRecord::name(column); },
               [first](int parameter) { return QStringLiteral("?%1").arg(first + parameter - 1); },
               QLatin1StringView(" and "));
}

} // namespace

SqliteReads::SqliteReads(SqliteSession &session)
    : m_session(session), m_connection(session.connection())
{
    m_session.whenClosing([this] {
        m_searchCount = {};
        m_searchStretch = {};
        m_foundRange = {};
        m_foundList = {};
    });
}

void SqliteReads::loadIdentities(RowIndex &index)
{
    m_session.checkOpen();
    sqlite3 *db = m_connection.handle();
    const ReadTransaction transaction(FileReads{m_connection});
    SqliteStatement count(db, QStringLiteral("SELECT count(*) FROM %1").arg(table()));
    count.step();
    StorageEngine::fillIdentities(
        index, table(), count.int64(0),
        [&] {
            SqliteStatement low(db, QStringLiteral("SELECT min(rowid) FROM %1").arg(table()));
            SqliteStatement high(db, QStringLiteral("SELECT max(rowid) FROM %1").arg(table()));
            low.step();
            high.step();
            return std::make_pair(low.int64(0), high.int64(0));
        },
        [&](qint64 rows) {
            std::vector<qint64> rowids;
            rowids.reserve(std::size_t(rows));
            SqliteStatement all(db,
                                QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid").arg(table()));
            while (all.step())
                rowids.push_back(all.int64(0));
            return rowids;
        });
}

SqliteStatement &SqliteReads::searchQuery(SqliteStatement &statement, QString &text,
                                          const QString &wanted)
{
    // A user searches by the same fields again and again: the statement is kept for the next.
    if (!statement.isValid() || text != wanted) {
        statement = SqliteStatement(m_connection.handle(), wanted);
        text = wanted;
    }
    return statement;
}

void SqliteReads::readSearch(const std::vector<SearchCondition> &conditions, bool counted,
                             std::optional<qint64> after, int limit, SearchPage &page)
{
    m_session.checkOpen();
    // Nothing follows the largest rowid; the state is read all the same.
    const std::optional<qint64> from = StorageEngine::firstAfter(after);
    if (!from)
        limit = 0;
    // A file kept with a rollback journal counts its commits in its header, read under the
    // same read lock as the stretch: that count names the state. A file with a write-ahead log
    // does not keep it; there the stretch is read between two looks at the engine's data
    // version, which name the state only when they agree. These looks are not the last look
    // that a write is told against (m_lastCommits).
    const auto keepLastLook = qScopeGuard(
        [this, lastLook = m_session.lastCommits()] { m_session.setLastCommits(lastLook); });
    const bool mayLog = !m_commitsCounted.value_or(false);
    const QByteArray before = mayLog ? m_session.readToken() : QByteArray();
    std::optional<quint32> commits;
    {
        const ReadTransaction transaction(FileReads{m_connection});
        auto bindConditions = [&](SqliteStatement &statement) {
            for (std::size_t i = 0; i < conditions.size(); ++i)
                statement.bind(int(i + 1), conditions[i].value);
        };
        if (counted) {
            SqliteStatement &count =
                searchQuery(m_searchCount, m_searchCountText, searchCountStatement(conditions));
            StatementReset reset(count);
            bindConditions(count);
            count.step();
            page.total = count.int64(0);
        }
        SqliteStatement &stretch =
            searchQuery(m_searchStretch, m_searchStretchText, searchStatement(conditions));
        StatementReset reset(stretch);
        bindConditions(stretch);
        stretch.bind(int(conditions.size()) + 1, from.value_or(0));
        stretch.bind(int(conditions.size()) + 2, qint64(limit < 0 ? -1 : limit));
        if (limit > 0)
            page.ids.reserve(std::size_t(limit));
        while (stretch.step())
            page.ids.push_back(stretch.int64(0));
        commits = commitCounter(m_connection.handle());
    }
    m_commitsCounted = commits.has_value();
    if (commits) {
        page.state = "sqlite:" + m_session.openedFile() + ":c" + QByteArray::number(*commits);
        return;
    }
    const QByteArray now = m_session.readToken();
    page.state = !before.isEmpty() && before == now ? now : QByteArray();
}

StorageReads::SearchPage SqliteReads::searchStart(const std::vector<SearchCondition> &conditions,
                                                  int limit)
{
    SearchPage page;
    readSearch(conditions, true, std::nullopt, std::max(limit, 0), page);
    return page;
}

StorageReads::SearchPage SqliteReads::searchAfter(const std::vector<SearchCondition> &conditions,
                                                  std::optional<qint64> after, int limit)
{
    SearchPage page;
    readSearch(conditions, false, after, limit, page);
    return page;
}

int SqliteReads::readRows(const qint64 *ids, int count,
                          const std::vector<SearchCondition> &conditions, RowBlock &rows)
{
    m_session.checkOpen();
    if (count <= 0)
        return 0;
    const QString columns = SubscriberRecord::columnList();
    // In one range scan, rows another program added in between are skipped.
    if (StorageEngine::readAsOneRange(ids, count)) {
        SqliteStatement &range =
            conditions.empty()
                ? m_session.rangeQuery()
                : searchQuery(m_foundRange, m_foundRangeText,
                              QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid BETWEEN ?1 AND "
                                             "?2%3 ORDER BY rowid")
                                  .arg(columns, table(), alsoHolding(conditions, 3)));
        StatementReset reset(range);
        range.bind(1, ids[0]);
        range.bind(2, ids[count - 1]);
        bindFrom(range, 3, conditions);
        RangeMerge merge(ids, count, rows);
        while (merge.wantsMore() && range.step()) {
            if (merge.take(range.int64(0)))
                appendRow(range, 1, rows);
        }
        merge.finish();
        return merge.blanks();
    }
    // Scattered, as a search finds them: in one statement, where they ascend as the view's rows
    // always do, rather than a statement step per row.
    if (std::adjacent_find(ids, ids + count, std::greater_equal<qint64>()) == ids + count) {
        QString list;
        list.reserve(count * 8);
        list += QLatin1Char('[');
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                list += QLatin1Char(',');
            list += QString::number(ids[i]);
        }
        list += QLatin1Char(']');
        SqliteStatement &listed =
            conditions.empty()
                ? m_session.listQuery()
                : searchQuery(m_foundList, m_foundListText,
                              QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid IN (SELECT "
                                             "value FROM json_each(?1))%3 ORDER BY rowid")
                                  .arg(columns, table(), alsoHolding(conditions, 2)));
        StatementReset reset(listed);
        listed.bind(1, list);
        bindFrom(listed, 2, conditions);
        RangeMerge merge(ids, count, rows);
        while (merge.wantsMore() && listed.step()) {
            if (merge.take(listed.int64(0)))
                appendRow(listed, 1, rows);
        }
        merge.finish();
        return merge.blanks();
    }
    std::optional<SqliteStatement> holding;
    if (!conditions.empty())
        holding.emplace(m_connection.handle(),
                        QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1%3")
                            .arg(columns, table(), alsoHolding(conditions, 2)));
    SqliteStatement &one = holding ? *holding : m_session.rowQuery();
    int blanks = 0;
    for (int i = 0; i < count; ++i) {
        StatementReset reset(one);
        one.bind(1, ids[i]);
        bindFrom(one, 2, conditions);
        if (one.step()) {
            appendRow(one, 0, rows);
        } else {
            rows.appendBlankRow();
            ++blanks;
        }
    }
    return blanks;
}

bool SqliteReads::readRow(qint64 id, RowValues &values, RowValues &stored)
{
    m_session.checkOpen();
    QStringList forms;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        forms << storedForm(SubscriberRecord::name(c));
    // Texts and stored forms in one statement, so that both see the same state of the row.
    SqliteStatement query(
        m_connection.handle(),
        QStringLiteral("SELECT %1, %2 FROM %3 WHERE rowid = ?1")
            .arg(SubscriberRecord::columnList(), forms.join(QLatin1String(", ")), table()));
    query.bind(1, id);
    if (!query.step())
        return false;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        values[c] = query.text(c);
        stored[c] = query.text(SubscriberRecord::ColumnCount + c);
    }
    return true;
}

QString SqliteReads::storedFormOfText(const QString &text) const
{
    // As storedForm() reads it back: the type, then the UTF-8 bytes in upper-case hex.
    if (text.isNull())
        return QStringLiteral("null:");
    return QStringLiteral("text:") + QString::fromLatin1(text.toUtf8().toHex().toUpper());
}

void SqliteReads::select(const QString &text, const QStringList &values, RowBlock &rows)
{
    m_session.checkOpen();
    SqliteStatement statement(m_connection.handle(), text);
    if (statement.parameterCount() != values.size())
        throw DataError(QStringLiteral("Запрос ждёт %1 значений, а передано %2")
                            .arg(statement.parameterCount())
                            .arg(values.size()));
    for (int i = 0; i < values.size(); ++i)
        statement.bind(i + 1, values[i]);
    StorageEngine::appendSelected(
        statement.columnCount(), [&](int c) { return statement.columnName(c); },
        [&] { return statement.step(); }, [&](int c) { return statement.utf8(c); }, rows);
}

bool SqliteReads::distinctValues(const RowIndex &rows, const std::vector<int> &columns,
                                 std::vector<PickList *> &lists)
{
    m_session.checkOpen();
    try {
        if (rows.count() == 0)
            return true;
        SqliteConnection second;
        if (rows.count() >= 2 && openSecondReader(second)) {
            for (int attempt = 0; attempt < SnapshotAttempts; ++attempt) {
                if (readInHalves(second, rows, columns, lists))
                    return true;
            }
        }
        // One reader for all the rows, in one read transaction.
        SqliteListReader reader(m_connection.handle(), columns);
        {
            const ReadTransaction transaction(FileReads{m_connection});
            const std::atomic<bool> never{false};
            reader.read(rows, 0, rows.count(), never);
        }
        for (std::size_t c = 0; c < lists.size(); ++c)
            reader.addTo(c, *lists[c]);
    } catch (const DataError &error) {
        throw error.explained(QStringLiteral("Не удалось прочитать записи справочника"));
    }
    return true;
}

bool SqliteReads::openSecondReader(SqliteConnection &reader) const
{
    // The name must stand for the file this storage has open before and after the opening, so
    // that both readers read the same file.
    if (m_session.openedFile().isEmpty() ||
        fileIdentity(m_session.path()) != m_session.openedFile())
        return false;
    try {
        reader.open(m_session.path(), SqliteConnection::Access::ReadOnly);
    } catch (const DataError &) {
        return false;
    }
    if (fileIdentity(m_session.path()) != m_session.openedFile()) {
        reader.close();
        return false;
    }
    // This reader never waits for a lock: a writer may be waiting for the first reader to end,
    // and would wait for this one in turn. A refusal is tried again.
    sqlite3_busy_timeout(reader.handle(), 0);
    return true;
}

bool SqliteReads::readInHalves(SqliteConnection &second, const RowIndex &rows,
                               const std::vector<int> &columns, std::vector<PickList *> &lists)
{
    const int count = rows.count();
    const int middle = count / 2;
    std::optional<SqliteListReader> early;
    std::optional<SqliteListReader> late;
    {
        // Each reader reads the state of the file its read transaction began in. When no other
        // connection committed between a look before the first began and one after the second
        // began, the two began in the same state.
        const QByteArray before = m_session.changeToken();
        if (before.isEmpty())
            return false;
        const ReadTransaction earlyRead(FileReads{m_connection});
        takeSnapshot(m_connection);
        early.emplace(m_connection.handle(), columns);
        std::optional<ReadTransaction<FileReads>> lateRead;
        try {
            lateRead.emplace(FileReads{second});
            takeSnapshot(second);
            late.emplace(second.handle(), columns);
        } catch (const DataError &) {
            return false; // a writer holds the file: try again once it has done
        }
        if (m_session.changeToken() != before)
            return false;
        std::atomic<bool> stop{false};
        WorkerThread worker([&] {
            try {
                late->read(rows, middle, count, stop);
            } catch (...) {
                stop = true;
                throw;
            }
        });
        try {
            early->read(rows, 0, middle, stop);
        } catch (...) {
            stop = true;
            throw;
        }
        worker.wait();
    } // the reads end here, before the lists are made: the file is free for writers again
    // Each list takes the early half's texts, then the late half's. The two threads share the
    // columns out, the one with the most bytes first, each taking the next as it gets free.
    std::vector<std::size_t> order(columns.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return early->bytes(a) + late->bytes(a) > early->bytes(b) + late->bytes(b);
    });
    std::atomic<std::size_t> next{0};
    const auto fill = [&] {
        for (std::size_t i = next++; i < order.size(); i = next++) {
            early->addTo(order[i], *lists[order[i]]);
            late->addTo(order[i], *lists[order[i]]);
        }
    };
    WorkerThread worker(fill);
    fill();
    worker.wait();
    return true;
}

std::optional<qint64> SqliteReads::firstRowHolding(int column, QByteArrayView text)
{
    m_session.checkOpen();
    try {
        // With the column's index (its rowids in order beside each value) this is one seek.
        SqliteStatement statement(
            m_connection.handle(),
            QStringLiteral("SELECT min(rowid) FROM %1 WHERE %2 = ?1 COLLATE BINARY")
                .arg(table(), SubscriberRecord::name(column)));
        statement.bindUtf8(1, text, false);
        if (!statement.step() || statement.isNull(0))
            return std::nullopt;
        return statement.int64(0);
    } catch (const DataError &error) {
        throw error.explained(QStringLiteral("Не удалось прочитать записи справочника"));
    }
}

std::vector<int> SqliteReads::indexedColumns()
{
    m_session.checkOpen();
    // An index serves an equality search on its first column unless it is partial or its
    // first column is an expression.
    SqliteStatement indexes(
        m_connection.handle(),
        QStringLiteral("SELECT ii.name FROM pragma_index_list(?1) AS il, "
                       "pragma_index_xinfo(il.name) AS ii "
                       "WHERE il.partial = 0 AND ii.seqno = 0 AND ii.cid >= 0"));
    indexes.bind(1, SubscriberRecord::tableName());
    std::vector<bool> leads(SubscriberRecord::ColumnCount, false);
    while (indexes.step()) {
        const int column = SubscriberRecord::indexOf(indexes.text(0));
        if (column >= 0)
            leads[std::size_t(column)] = true;
    }
    return StorageEngine::searchColumnsWhere(
        [&](int column) { return leads[std::size_t(column)]; });
}
