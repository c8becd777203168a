#include "postgres/PgReads.h"

#include "core/DataError.h"
#include "postgres/PgSession.h"
#include "postgres/PgSql.h"
#include "postgres/PgStatements.h"
#include "storage/PickList.h"
#include "storage/RangeMerge.h"
#include "storage/ReadTransaction.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"
#include "storage/StorageEngine.h"

#include <algorithm>
#include <limits>
#include <utility>

using namespace PgSql;

namespace {

// The identities of a bigint[] in the server's text form, "{1,2,3}".
std::vector<qint64> identityArray(QByteArrayView text)
{
    std::vector<qint64> ids;
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        throw DataError(QStringLiteral("Сервер прислал список записей в непонятном виде"));
    text = text.sliced(1, text.size() - 2);
    if (text.isEmpty())
        return ids;
    ids.reserve(std::size_t(text.count(',') + 1));
    for (qsizetype from = 0; from <= text.size();) {
        qsizetype comma = text.indexOf(',', from);
        if (comma < 0)
            comma = text.size();
        bool read = false;
        ids.push_back(text.sliced(from, comma - from).toLongLong(&read));
        if (!read)
            throw DataError(QStringLiteral("Сервер прислал список записей в непонятном виде"));
        from = comma + 1;
    }
    return ids;
}

} // namespace

PgReads::PgReads(PgSession &session) : m_session(session), m_connection(session.connection()) {}

void PgReads::appendRow(const PgResult &result, int row, int firstColumn, RowBlock &rows)
{
    QByteArrayView values[SubscriberRecord::ColumnCount];
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        values[c] = result.utf8(row, firstColumn + c);
    rows.appendRow(values);
}

void PgReads::loadIdentities(RowIndex &index)
{
    m_session.checkOpen();
    m_session.readAgainIfDropped([&] { loadIdentitiesOnce(index); });
}

void PgReads::loadIdentitiesOnce(RowIndex &index)
{
    const ReadTransaction transaction(ServerReads{m_connection});
    const PgResult counts = m_connection.exec(
        QStringLiteral("SELECT pg_catalog.count(*), pg_catalog.min(%1), pg_catalog.max(%1) FROM %2")
            .arg(id(), m_session.table()));
    StorageEngine::fillIdentities(
        index, m_session.table(), counts.int64(0, 0),
        [&] { return std::make_pair(counts.int64(0, 1), counts.int64(0, 2)); },
        [&](qint64 rows) {
            // Read in slices, so that the client never holds a whole million-row result at once.
            constexpr int Slice = 100000;
            std::vector<qint64> ids;
            ids.reserve(std::size_t(rows));
            // Identities are bound as bigint whatever the column's integer type (a table made by
            // hand may have an integer or serial "ID"). Each slice starts at the identity after
            // the last one read, the first at the smallest of all, so that none is left out.
            for (std::optional<qint64> from = StorageEngine::firstAfter(std::nullopt); from;) {
                PgParams params;
                params.add(*from);
                params.add(qint64(Slice));
                const PgResult slice = m_connection.exec(
                    QStringLiteral("SELECT %1 FROM %2 WHERE %1 OPERATOR(pg_catalog.>=) $1::bigint "
                                   "ORDER BY %1 LIMIT $2")
                        .arg(id(), m_session.table()),
                    params);
                for (int r = 0; r < slice.rowCount(); ++r)
                    ids.push_back(slice.int64(r, 0));
                if (slice.rowCount() < Slice)
                    break;
                from = StorageEngine::firstAfter(ids.back());
            }
            return ids;
        });
}

StorageReads::SearchPage PgReads::readSearch(const std::vector<SearchCondition> &conditions,
                                             bool counted, std::optional<qint64> after, int limit)
{
    m_session.checkOpen();
    // Nothing follows the largest identity; the count and the state are read all the same.
    const std::optional<qint64> from = StorageEngine::firstAfter(after);
    if (!from)
        limit = 0;
    // Whether the table has its change counter is learnt once per session.
    if (!m_session.counterSeen())
        m_session.changeToken();
    // One statement sees one state of the table: the stretch, the count and the counter that
    // names the state are read together.
    auto read = [&](bool withState, bool withKeptCount) {
        PgParams params;
        for (const SearchCondition &condition : conditions)
            params.add(condition.value);
        params.add(from.value_or(0));
        if (limit < 0)
            params.add(QString()); // no limit
        else
            params.add(qint64(limit));
        QStringList values{QStringLiteral("ARRAY(%1)::pg_catalog.text")
                               .arg(PgStatements::searchStatement(conditions, m_session.schema()))};
        if (withKeptCount) {
            // Read where its four triggers keep it, and the change counter's makes writers take
            // turns; counted where they do not, or the value has no kept count. Only what is
            // needed is run.
            const int first = params.count() + 1;
            params.add(m_session.table());
            params.add(textArray(countsTriggers() << versionTrigger()));
            params.add(SubscriberRecord::name(conditions.front().column));
            values << QStringLiteral(
                          "coalesce(CASE WHEN (SELECT pg_catalog.count(*) OPERATOR(pg_catalog.=) 5 "
                          "AND pg_catalog.bit_or(tgtype OPERATOR(pg_catalog.&) 60) "
                          "OPERATOR(pg_catalog.=) 60 FROM pg_catalog.pg_trigger "
                          "WHERE tgrelid OPERATOR(pg_catalog.=) pg_catalog.to_regclass($%1) AND "
                          "tgname OPERATOR(pg_catalog.=) ANY ($%2::pg_catalog.text[]) AND %6) "
                          "THEN (SELECT rows FROM %3 WHERE \"column\" OPERATOR(pg_catalog.=) $%4 "
                          "AND value OPERATOR(pg_catalog.=) $1) END, (%5))")
                          .arg(QString::number(first), QString::number(first + 1),
                               m_session.countsTable(), QString::number(first + 2),
                               PgStatements::searchCountStatement(conditions, m_session.schema()),
                               triggerEnabled());
        } else if (counted) {
            values << QStringLiteral("(%1)").arg(
                PgStatements::searchCountStatement(conditions, m_session.schema()));
        }
        if (withState) {
            const int first = params.count() + 1;
            params.add(m_session.table());
            params.add(versionTrigger());
            values << QStringLiteral("(%1)").arg(counterTrigger(first))
                   << QStringLiteral("(SELECT version FROM %1)").arg(m_session.versionTable());
        }
        const QString statement = QStringLiteral("SELECT ") + values.join(QLatin1String(", "));
        return m_session.readAgainIfDropped(statement, params);
    };
    bool withState = m_session.counterSeen();
    // A count kept for one column serves a search by that column alone.
    bool withKeptCount = counted && m_session.keptCounts() && conditions.size() == 1;
    PgResult result;
    try {
        result = read(withState, withKeptCount);
    } catch (const DataError &) {
        if (!withState && !withKeptCount)
            throw;
        // The counter or the counts went, or their rights, since they were seen: read without.
        m_session.forgetCounters();
        withState = false;
        withKeptCount = false;
        result = read(false, false);
    }
    SearchPage page;
    page.ids = identityArray(result.utf8(0, 0));
    if (counted)
        page.total = result.int64(0, 1);
    const int state = counted ? 2 : 1;
    if (withState && !result.isNull(0, state) && !result.isNull(0, state + 1))
        page.state = "pg:" + result.utf8(0, state).toByteArray() + ':' +
                     result.utf8(0, state + 1).toByteArray();
    return page;
}

StorageReads::SearchPage PgReads::searchStart(const std::vector<SearchCondition> &conditions,
                                              int limit)
{
    return readSearch(conditions, true, std::nullopt, std::max(limit, 0));
}

StorageReads::SearchPage PgReads::searchAfter(const std::vector<SearchCondition> &conditions,
                                              std::optional<qint64> after, int limit)
{
    return readSearch(conditions, false, after, limit);
}

int PgReads::readRows(const qint64 *ids, int count, const std::vector<SearchCondition> &conditions,
                      RowBlock &rows)
{
    m_session.checkOpen();
    if (count <= 0)
        return 0;
    // Each row is checked against the conditions in the statement that reads it, so that a row
    // read is one that the search finds as it is read.
    if (StorageEngine::readAsOneRange(ids, count)) {
        // One range scan of the primary key.
        PgParams params;
        params.add(ids[0]);
        params.add(ids[count - 1]);
        for (const SearchCondition &condition : conditions)
            params.add(condition.value);
        const PgResult result = m_session.readAgainIfDropped(
            QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 OPERATOR(pg_catalog.>=) $1::bigint AND "
                           "%1 OPERATOR(pg_catalog.<=) $2::bigint%4 ORDER BY %1")
                .arg(id(), columns(), m_session.table(), alsoHolding(conditions, 3)),
            params);
        RangeMerge merge(ids, count, rows);
        for (int r = 0; r < result.rowCount() && merge.wantsMore(); ++r) {
            if (merge.take(result.int64(r, 0)))
                appendRow(result, r, 1, rows);
        }
        merge.finish();
        return merge.blanks();
    }
    // Scattered, as a search finds them: the rows named, in one statement.
    QByteArray array = "{";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            array += ',';
        array += QByteArray::number(ids[i]);
    }
    array += '}';
    PgParams params;
    params.addRaw(array);
    for (const SearchCondition &condition : conditions)
        params.add(condition.value);
    const PgResult result = m_session.readAgainIfDropped(
        QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 OPERATOR(pg_catalog.=) ANY ($1::bigint[])%4")
            .arg(id(), columns(), m_session.table(), alsoHolding(conditions, 2)),
        params);
    std::vector<std::pair<qint64, int>> found;
    found.reserve(std::size_t(result.rowCount()));
    for (int r = 0; r < result.rowCount(); ++r)
        found.emplace_back(result.int64(r, 0), r);
    std::sort(found.begin(), found.end());
    int blanks = 0;
    for (int i = 0; i < count; ++i) {
        const auto it = std::lower_bound(found.begin(), found.end(),
                                         std::make_pair(ids[i], std::numeric_limits<int>::min()));
        if (it != found.end() && it->first == ids[i]) {
            appendRow(result, it->second, 1, rows);
        } else {
            rows.appendBlankRow();
            ++blanks;
        }
    }
    return blanks;
}

bool PgReads::readRow(qint64 rowId, RowValues &values, RowValues &stored)
{
    m_session.checkOpen();
    PgParams params;
    params.add(rowId);
    const PgResult result = m_session.readAgainIfDropped(
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 OPERATOR(pg_catalog.=) $1::bigint")
            .arg(columns(), m_session.table(), id()),
        params);
    if (result.rowCount() == 0)
        return false;
    // The server's texts are exactly what it stores, so they serve as the compared form.
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        values[c] = result.text(0, c);
        stored[c] = values[c];
    }
    return true;
}

void PgReads::select(const QString &statement, const QStringList &values, RowBlock &rows)
{
    m_session.checkOpen();
    PgParams params;
    for (const QString &value : values)
        params.add(value);
    // Read-only whatever the statement says.
    m_connection.command("BEGIN READ ONLY");
    PgResult result;
    try {
        result = m_connection.exec(statement, params);
    } catch (const DataError &) {
        m_session.abandonTransaction();
        throw;
    }
    m_session.abandonTransaction();
    int row = -1;
    StorageEngine::appendSelected(
        result.columnCount(), [&](int c) { return result.columnName(c); },
        [&] { return ++row < result.rowCount(); }, [&](int c) { return result.utf8(row, c); },
        rows);
}

bool PgReads::distinctValues(const RowIndex &rows, const std::vector<int> &wanted,
                             std::vector<PickList *> &lists)
{
    Q_UNUSED(rows);
    m_session.checkOpen();
    // The server removes the repeats; each value comes once, in the order of its first row.
    // It reads the table as it is, rows other clients added since the view was read counted.
    // Read again after a dropped session, a list already filled takes no value twice.
    m_session.readAgainIfDropped([&] {
        const ReadTransaction transaction(ServerReads{m_connection});
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const QString name = column(wanted[i]);
            const PgResult result = m_connection.exec(
                QStringLiteral("SELECT %1 FROM %2 WHERE %1 OPERATOR(pg_catalog.<>) '' GROUP BY %1 "
                               "ORDER BY pg_catalog.min(%3)")
                    .arg(name, m_session.table(), id()));
            for (int r = 0; r < result.rowCount(); ++r)
                lists[i]->insert(result.utf8(r, 0));
        }
    });
    return true;
}

std::optional<qint64> PgReads::firstRowHolding(int c, QByteArrayView text)
{
    m_session.checkOpen();
    PgParams params;
    params.add(QString::fromUtf8(text));
    // With the column's index, which holds the identity beside each value, one seek.
    const PgResult result =
        m_connection.exec(QStringLiteral("SELECT pg_catalog.min(%1)::bigint FROM %2 WHERE %3 "
                                         "OPERATOR(pg_catalog.=) $1")
                              .arg(id(), m_session.table(), column(c)),
                          params);
    if (result.rowCount() != 1 || result.isNull(0, 0))
        return std::nullopt;
    return result.utf8(0, 0).toByteArray().toLongLong();
}

std::vector<int> PgReads::indexedColumns()
{
    m_session.checkOpen();
    // A valid B-tree index serves an equality search on its first column unless it is
    // partial, its first column is an expression, or it compares by another collation.
    PgParams params;
    params.add(m_session.table());
    const PgResult result = m_session.readAgainIfDropped(
        QStringLiteral(
            "SELECT a.attname FROM pg_catalog.pg_index i "
            "JOIN pg_catalog.pg_class ic ON ic.oid OPERATOR(pg_catalog.=) i.indexrelid "
            "JOIN pg_catalog.pg_am am ON am.oid OPERATOR(pg_catalog.=) ic.relam "
            "AND am.amname OPERATOR(pg_catalog.=) 'btree' "
            "JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) i.indrelid "
            "AND a.attnum OPERATOR(pg_catalog.=) i.indkey[0] "
            "WHERE i.indrelid OPERATOR(pg_catalog.=) pg_catalog.to_regclass($1) "
            "AND i.indisvalid AND i.indpred IS NULL "
            "AND i.indkey[0] OPERATOR(pg_catalog.<>) 0 "
            "AND i.indcollation[0] OPERATOR(pg_catalog.=) a.attcollation"),
        params);
    std::vector<bool> leads(SubscriberRecord::ColumnCount, false);
    for (int r = 0; r < result.rowCount(); ++r) {
        const int c = SubscriberRecord::indexOf(result.text(r, 0));
        if (c >= 0)
            leads[std::size_t(c)] = true;
    }
    return StorageEngine::searchColumnsWhere([&](int c) { return leads[std::size_t(c)]; });
}
