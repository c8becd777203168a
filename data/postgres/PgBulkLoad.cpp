#include "postgres/PgBulkLoad.h"

#include "core/DataError.h"
#include "postgres/PgHistory.h"
#include "postgres/PgReads.h"
#include "postgres/PgSchema.h"
#include "postgres/PgSession.h"
#include "postgres/PgSql.h"
#include "postgres/PgStatements.h"
#include "storage/ReadTransaction.h"
#include "storage/RowBlock.h"
#include "storage/SideTable.h"
#include "storage/StorageEngine.h"

#include <QUtf8StringView>

using namespace PgSql;

void PgBulkLoad::appendCopyValue(QByteArray &buffer, QByteArrayView value)
{
    if (value.isNull()) {
        buffer.append("\\N");
        return;
    }
    // The server refuses bytes that are no UTF-8. A copy refuses them before it gets here, when
    // it reads its source; what else appends (a CSV or Paradox import) has decoded its text, so
    // this only keeps a stray byte from failing the whole load: it goes as a replacement
    // character, as it reads everywhere else.
    QByteArray valid;
    if (!QUtf8StringView(value).isValidUtf8()) {
        valid = QString::fromUtf8(value).toUtf8();
        value = valid;
    }
    for (const char ch : value) {
        switch (ch) {
        case '\\':
            buffer.append("\\\\");
            break;
        case '\t':
            buffer.append("\\t");
            break;
        case '\n':
            buffer.append("\\n");
            break;
        case '\r':
            buffer.append("\\r");
            break;
        default:
            buffer.append(ch);
        }
    }
}

PgBulkLoad::PgBulkLoad(PgSession &session, PgSchema &schema, PgHistory &history)
    : m_session(session), m_connection(session.connection()), m_schema(schema), m_history(history),
      m_limits(session.connection())
{}

void PgBulkLoad::create(IfMadeMeanwhile meanwhile)
{
    // The server refuses a second table at once, before the rows: nothing can appear meanwhile.
    Q_UNUSED(meanwhile);
    m_session.connectToCreate();
    try {
        // The table is made inside the transaction that the append goes on with: nobody sees
        // it before the rows are in, and a load that fails or is abandoned (the process killed
        // included) leaves no empty table behind.
        m_connection.command("BEGIN");
        // Made where an unqualified CREATE TABLE would put it, and named there from now on.
        const PgResult schema =
            m_connection.exec(QStringLiteral("SELECT pg_catalog.current_schema()"));
        if (schema.rowCount() != 1 || schema.isNull(0, 0))
            throw DataError(QStringLiteral("в пути поиска (search_path) нет ни одной "
                                           "существующей схемы, в которой её создать"));
        const QString made = schema.text(0, 0);
        m_schema.pinSearchPath();
        m_connection.exec(PgStatements::createTableStatement(made));
        for (const QString &statement : PgStatements::versionStatements(made))
            m_connection.exec(statement);
        // The side tables too, so that they are the owner's, as everything the tool makes.
        for (const SideTable &side : SideTable::all())
            m_connection.exec(QStringLiteral("CREATE TABLE %1 (%2)")
                                  .arg(inSchema(made, side.name), side.serverDefinition));
        m_session.createdIn(made);
    } catch (const DataError &error) {
        // Another run that made the table at the same moment shows as a duplicate in the
        // catalogue rather than as a table that exists.
        const QByteArray state = m_connection.lastState();
        const bool exists = state == "42P07" || state == "23505";
        m_session.close();
        // A refusal with words of its own (a server that takes only reads, no right to make
        // tables) is told by the caller, who names the directory as the user did.
        if (error.kind() == DataError::Kind::ReadOnly && !error.engineText().isEmpty())
            throw error;
        if (exists)
            throw DataError(QStringLiteral("В %1 уже есть таблица %2 (%3)")
                                .arg(m_session.name(), tableShown(), error.message()));
        throw DataError(QStringLiteral("Не удалось создать таблицу %1 в %2 (%3)")
                            .arg(tableShown(), m_session.name(), error.message()));
    }
}

void PgBulkLoad::beginAppend()
{
    startAppend(false);
}

bool PgBulkLoad::beginAppendIfEmpty()
{
    return startAppend(true);
}

bool PgBulkLoad::startAppend(bool onlyIfEmpty)
{
    m_session.checkWritable();
    // create() left its transaction open, the new table in it.
    if (!m_connection.inTransaction())
        m_connection.command("BEGIN");
    try {
        if (onlyIfEmpty) {
            // Taken before the look, and held to the end: a writer still inside its transaction
            // is waited for, and then its rows are seen; no rows can come in meanwhile. Readers
            // are not held up.
            m_connection.exec(
                QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(m_session.table()));
            const PgResult rows = m_connection.exec(
                QStringLiteral("SELECT EXISTS (SELECT FROM %1)").arg(m_session.table()));
            if (rows.text(0, 0) != QLatin1String("f")) {
                m_session.abandonTransaction();
                return false;
            }
        }
        m_limits.learn(m_session.table());
        m_connection.exec(
            QStringLiteral("COPY %1 (%2) FROM STDIN").arg(m_session.table(), columns()));
    } catch (const DataError &error) {
        m_session.abandonTransaction();
        // A refusal with words of its own (a server that takes only reads) is told by the
        // caller, who names the directory as the user did.
        if (!error.engineText().isEmpty())
            throw;
        throw error.reworded(QStringLiteral("Не удалось начать запись в таблицу %1 в %2 (%3)")
                                 .arg(tableShown(), m_session.name(), error.message()));
    }
    m_session.setCopying(true);
    m_copyBuffer.clear();
    return true;
}

void PgBulkLoad::appendRow(const Utf8Row &values)
{
    if (!m_session.copying())
        throw DataError(QStringLiteral("Добавление строк не начато"));
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        m_limits.check(c, values[c]);
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (c > 0)
            m_copyBuffer.append('\t');
        appendCopyValue(m_copyBuffer, values[c]);
    }
    m_copyBuffer.append('\n');
    if (m_copyBuffer.size() >= 1 << 16) {
        m_connection.putCopyData(m_copyBuffer);
        m_copyBuffer.clear();
    }
}

void PgBulkLoad::commitAppend()
{
    if (!m_session.copying())
        throw DataError(QStringLiteral("Добавление строк не начато"));
    try {
        if (!m_copyBuffer.isEmpty())
            m_connection.putCopyData(m_copyBuffer);
        m_copyBuffer.clear();
        m_session.setCopying(false);
        m_connection.endCopy(nullptr);
    } catch (const DataError &) {
        m_session.abandonWrite();
        throw;
    }
    commitWrite();
}

void PgBulkLoad::commitWrite()
{
    try {
        // A new directory gets the search's indexes after its rows, which is faster than
        // keeping them up row by row, and in the same transaction.
        const bool created = m_session.creating();
        m_session.setCreating(false);
        if (created) {
            m_schema.makeSearchObjects();
            // The history begins after the rows a new directory is made with.
            m_history.make();
        }
        m_connection.command("COMMIT");
    } catch (const DataError &) {
        m_session.abandonWrite();
        throw;
    }
}

void PgBulkLoad::rollbackAppend()
{
    m_copyBuffer.clear();
    m_session.rollbackWrite();
}

void PgBulkLoad::readAll(int pageRows, const std::function<void(const RowBlock &rows)> &page)
{
    m_session.checkOpen();
    const ReadTransaction transaction(ServerReads{m_connection});
    readPages({}, pageRows, page);
}

void PgBulkLoad::readFound(const std::vector<SearchCondition> &conditions, int pageRows,
                           const std::function<void(qint64 rows)> &counted,
                           const std::function<void(const RowBlock &rows)> &page)
{
    m_session.checkOpen();
    // The count and every page in one snapshot.
    const ReadTransaction transaction(ServerReads{m_connection});
    if (counted) {
        PgParams params;
        for (const SearchCondition &condition : conditions)
            params.add(condition.value);
        const PgResult count = m_connection.exec(
            conditions.empty()
                ? QStringLiteral("SELECT pg_catalog.count(*) FROM %1").arg(m_session.table())
                : PgStatements::searchCountStatement(conditions, m_session.schema()),
            params);
        counted(count.int64(0, 0));
    }
    readPages(conditions, pageRows, page);
}

void PgBulkLoad::readPages(const std::vector<SearchCondition> &conditions, int pageRows,
                           const std::function<void(const RowBlock &rows)> &page)
{
    // Each page starts at the identity after the last one read, the first at the smallest of
    // all, so that none is left out.
    const int from = int(conditions.size()) + 1;
    const QString statement =
        QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4%1 OPERATOR(pg_catalog.>=) $%5::bigint "
                       "ORDER BY %1 LIMIT $%6")
            .arg(id(), columns(), m_session.table(),
                 conditions.empty() ? QString() : searchWhere(conditions) + QStringLiteral(" AND "),
                 QString::number(from), QString::number(from + 1));
    for (std::optional<qint64> first = StorageEngine::firstAfter(std::nullopt); first;) {
        PgParams params;
        for (const SearchCondition &condition : conditions)
            params.add(condition.value);
        params.add(*first);
        params.add(qint64(pageRows));
        const PgResult result = m_connection.exec(statement, params);
        if (result.rowCount() == 0)
            break;
        RowBlock rows(SubscriberRecord::ColumnCount);
        for (int r = 0; r < result.rowCount(); ++r)
            PgReads::appendRow(result, r, 1, rows);
        first = StorageEngine::firstAfter(result.int64(result.rowCount() - 1, 0));
        page(rows);
        if (result.rowCount() < pageRows)
            break;
    }
}
