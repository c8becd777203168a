/*
 * Writes a whole directory to PostgreSQL in one transaction and reads one back in pages, as a
 * backup and its restoring need. Reading runs cursors inside a single read transaction and hands
 * each page to a callback. Writing starts with beginImage(), takes pages through writeRows(),
 * writeSideRows() and writeHistory(), may give rights with applyGrants(), and ends in
 * commitImage() or rollbackImage(). The write methods share one COPY stream: m_copying names the
 * table it is open on and m_buffer holds what is not sent yet. No other statement can run on the
 * connection while it is open, so endCopy() comes before any.
 */
#include "postgres/PgImage.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "postgres/PgBulkLoad.h"
#include "postgres/PgReads.h"
#include "postgres/PgSession.h"
#include "postgres/PgSql.h"
#include "postgres/PgStatements.h"
#include "storage/ReadTransaction.h"
#include "storage/RowBlock.h"
#include "storage/SideTable.h"
#include "storage/StorageHistory.h"

#include <QScopeGuard>

using namespace PgSql;

namespace {

// Gives the names quoted and parted by commas, in the order given; the columns of a page have to
// follow that same order.
QString quotedList(const QStringList &names)
{
    QStringList list;
    for (const QString &name : names)
        list << quoted(name);
    return list.join(QLatin1String(", "));
}

// The rights a GRANT may give on a table or a column.
bool knownPrivilege(const QString &privilege)
{
    // The word goes into the GRANT statement unquoted, as a keyword must, so this list is what
    // keeps any other text out of it. The match is exact: "select" in small letters is not found.
    // A server that does not know MAINTAIN refuses the statement, and applyGrants() reports that
    // right as not given.
    static const QStringList known{QStringLiteral("SELECT"),   QStringLiteral("INSERT"),
                                   QStringLiteral("UPDATE"),   QStringLiteral("DELETE"),
                                   QStringLiteral("TRUNCATE"), QStringLiteral("REFERENCES"),
                                   QStringLiteral("TRIGGER"),  QStringLiteral("MAINTAIN")};
    return known.contains(privilege);
}

// Bytes gathered in m_buffer before they are sent, 65536. The size is looked at after a whole row,
// so a chunk may run over it but ends at a row's end.
constexpr int CopyChunk = 1 << 16;
// Rows of one COPY statement: a million rows into a table with its indexes would run past the
// statement bound (PgConnection::StatementTimeoutSeconds) as one statement.
constexpr qint64 CopyStatementRows = 100000;

// The tool's triggers on the table, which a directory written whole does without: its counts
// are made again once, its counter moved once, its history written whole.
QStringList toolTriggers()
{
    return QStringList{versionTrigger()} + countsTriggers() + historyTriggers();
}

} // namespace

PgImage::PgImage(PgSession &session, PgBulkLoad &bulkLoad)
    : m_session(session), m_connection(session.connection()), m_bulkLoad(bulkLoad),
      m_limits(session.connection())
{}

// The names serve both ways: readImage() looks up the rights on these tables only, and
// applyGrants() refuses a right on any other. The history's table is not added here.
QStringList PgImage::toolTables()
{
    QStringList names{SubscriberRecord::tableName(), versionTableName(), countsTableName()};
    for (const SideTable &side : SideTable::all())
        names << side.name;
    return names;
}

// Puts the table and the session's name around the error's own message. An error of kind ReadOnly
// that carries the server's text goes up as it came.
DataError PgImage::failure(const DataError &error) const
{
    // A value refused is named by its column already, and by its row by the caller.
    if ((!error.engineText().isEmpty() && error.kind() == DataError::Kind::ReadOnly) ||
        error.kind() == DataError::Kind::Refused)
        return error;
    return error.reworded(QStringLiteral("Не удалось записать таблицу %1 в %2 (%3)")
                              .arg(tableShown(), m_session.name(), error.message()));
}

// Hands over the rows first, then each side table, then the history, and fills grants last. An
// empty table gives no call of its callback, so a caller cannot count on one call per table.
void PgImage::readImage(int pageRows, const RowsPage &rows, const SidePage &side,
                        const HistoryPage &history, std::vector<Grant> &grants)
{
    m_session.checkOpen();
    // One snapshot for the rows, the side tables and the rights: what a backup holds is one
    // state of the directory, however others write meanwhile.
    const ReadTransaction transaction(ServerReads{m_connection});
    // The id comes first and orders the rows; the directory's columns follow it. A cursor of this
    // kind lives only within a transaction, which the one above provides.
    m_connection.exec(QStringLiteral("DECLARE kelvo_image NO SCROLL CURSOR FOR SELECT %1, %2 "
                                     "FROM %3 ORDER BY %1")
                          .arg(id(), columns(), m_session.table()));
    const QString fetch = QStringLiteral("FETCH %1 FROM kelvo_image").arg(pageRows);
    for (;;) {
        const PgResult result = m_connection.exec(fetch);
        // Only an empty fetch ends the loop, a short one does not: with pageRows at 1000, a table
        // of 2500 rows takes four fetches, of 1000, 1000, 500 and 0 rows.
        if (result.rowCount() == 0)
            break;
        RowBlock block(SubscriberRecord::ColumnCount);
        std::vector<qint64> ids;
        ids.reserve(std::size_t(result.rowCount()));
        for (int r = 0; r < result.rowCount(); ++r) {
            ids.push_back(result.int64(r, 0));
            // Column 0 is the id taken above, so the directory's columns start at 1 in the result.
            PgReads::appendRow(result, r, 1, block);
        }
        rows(ids, block);
    }
    // The transaction goes on after this, and would otherwise keep the cursor open until its end.
    m_connection.command("CLOSE kelvo_image");
    for (const SideTable &sideTable : SideTable::all()) {
        // A directory may lack a side table. It is passed over then, with no call of the callback,
        // because declaring a cursor on a missing table would fail and spoil the whole
        // transaction.
        PgParams name;
        name.add(inSchema(m_session.schema(), sideTable.name));
        if (m_connection.exec(QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NULL"), name)
                .text(0, 0) == QLatin1String("t"))
            continue;
        m_connection.exec(
            QStringLiteral("DECLARE kelvo_side NO SCROLL CURSOR FOR SELECT %1 "
                           "FROM %2 ORDER BY 1")
                .arg(quotedList(sideTable.columns), inSchema(m_session.schema(), sideTable.name)));
        const int count = int(sideTable.columns.size());
        // One row's values, used again for every row. A default view stands for NULL, which keeps
        // it apart from an empty text.
        std::vector<QByteArrayView> values(static_cast<std::size_t>(count));
        for (;;) {
            const PgResult result =
                m_connection.exec(QStringLiteral("FETCH %1 FROM kelvo_side").arg(pageRows));
            if (result.rowCount() == 0)
                break;
            RowBlock block(count);
            for (int r = 0; r < result.rowCount(); ++r) {
                for (int c = 0; c < count; ++c)
                    values[std::size_t(c)] =
                        result.isNull(r, c) ? QByteArrayView() : result.utf8(r, c);
                block.appendRow(values.data());
            }
            side(sideTable, block);
        }
        // The name kelvo_side is declared again for the next side table, and the server refuses a
        // second open cursor of the same name.
        m_connection.command("CLOSE kelvo_side");
    }
    readHistory(pageRows, history);
    // The rights given on the tool's tables and on their columns, the owner's own left out.
    PgParams params;
    // $1 serves to find the schema by the directory's own table, $2 is the list of names looked
    // for in that schema.
    params.add(m_session.table());
    params.add(textArray(toolTables()));
    // The server keeps a right given to everybody under the role number 0, which has no name to
    // look up. It is written as PUBLIC, the word applyGrants() looks for.
    const QString grantee =
        QStringLiteral("CASE WHEN a.grantee OPERATOR(pg_catalog.=) 0::pg_catalog.oid THEN "
                       "'PUBLIC' ELSE pg_catalog.pg_get_userbyid(a.grantee)::pg_catalog.text END");
    // The functions and operators are named with pg_catalog, so that nothing of the same name
    // elsewhere on the search path is taken in their place.
    const QString ofSchema =
        QStringLiteral("c.relnamespace OPERATOR(pg_catalog.=) (SELECT relnamespace FROM "
                       "pg_catalog.pg_class WHERE oid OPERATOR(pg_catalog.=) "
                       "pg_catalog.to_regclass($1)) AND c.relname OPERATOR(pg_catalog.=) ANY "
                       "($2::pg_catalog.text[]) AND a.grantee OPERATOR(pg_catalog.<>) c.relowner");
    // The first half gives rights on whole tables, with an empty column name, the second those on
    // single columns. A table or column with no rights recorded has a NULL list, from which
    // aclexplode makes no row. Dropped columns stay in pg_attribute and have to be left out by
    // name of the flag.
    const PgResult found = m_connection.exec(
        QStringLiteral("SELECT c.relname::pg_catalog.text, ''::pg_catalog.text, %1, "
                       "a.privilege_type, a.is_grantable FROM pg_catalog.pg_class c CROSS JOIN "
                       "LATERAL pg_catalog.aclexplode(c.relacl) a WHERE %2 UNION ALL "
                       "SELECT c.relname::pg_catalog.text, t.attname::pg_catalog.text, %1, "
                       "a.privilege_type, a.is_grantable FROM pg_catalog.pg_class c JOIN "
                       "pg_catalog.pg_attribute t ON t.attrelid OPERATOR(pg_catalog.=) c.oid "
                       "CROSS JOIN LATERAL pg_catalog.aclexplode(t.attacl) a WHERE %2 AND NOT "
                       "t.attisdropped ORDER BY 1, 2, 3, 4")
            .arg(grantee, ofSchema),
        params);
    // Emptied only once the query has succeeded, so a failure before this leaves the caller's list
    // as it was.
    grants.clear();
    for (int r = 0; r < found.rowCount(); ++r)
        grants.push_back({found.text(r, 0), found.text(r, 1), found.text(r, 2), found.text(r, 3),
                          found.text(r, 4) == QLatin1String("t")});
}

// Runs within the transaction readImage() holds, which its cursor needs and which makes the
// entries agree with the rows already handed over.
void PgImage::readHistory(int pageRows, const HistoryPage &history)
{
    // Read where this account may read it (the owner, and whom the owner let): a reader's
    // backup holds no history.
    PgParams name;
    name.add(inSchema(m_session.schema(), historyTableName()));
    // When the table is missing, the answer is false or NULL but not "t", so both a missing
    // history and a forbidden one end here without an error.
    if (m_connection
            .exec(QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NOT NULL AND "
                                 "pg_catalog.has_table_privilege(pg_catalog.to_regclass("
                                 "$1), 'SELECT')"),
                  name)
            .text(0, 0) != QLatin1String("t"))
        return;
    QStringList columns;
    for (const QString &column : historyColumns())
        columns << quoted(column);
    // Written in UTC whatever the session's time zone, for example 2024-03-05T09:07:01.250Z, so
    // the text means the same moment on any server it is restored to. Digits past the milliseconds
    // are cut off. The place in the list stays the same, as writeHistory() takes the columns in
    // the order of historyColumns().
    columns[HistoryAt] = QStringLiteral("pg_catalog.to_char(\"at\" AT TIME ZONE 'UTC', "
                                        "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')");
    m_connection.exec(QStringLiteral("DECLARE kelvo_history NO SCROLL CURSOR FOR SELECT %1 FROM "
                                     "%2 ORDER BY entry")
                          .arg(columns.join(QLatin1String(", ")),
                               inSchema(m_session.schema(), historyTableName())));
    const int count = int(columns.size());
    std::vector<QByteArrayView> values(static_cast<std::size_t>(count));
    for (;;) {
        const PgResult result =
            m_connection.exec(QStringLiteral("FETCH %1 FROM kelvo_history").arg(pageRows));
        if (result.rowCount() == 0)
            break;
        RowBlock block(count);
        for (int r = 0; r < result.rowCount(); ++r) {
            for (int c = 0; c < count; ++c)
                values[std::size_t(c)] = result.isNull(r, c) ? QByteArrayView() : result.utf8(r, c);
            block.appendRow(values.data());
        }
        history(block);
    }
    m_connection.command("CLOSE kelvo_history");
}

// A role that has the owner's rights through membership counts as the owner too. A table that is
// not found gives no row, and so false.
bool PgImage::ownsTable()
{
    PgParams params;
    params.add(m_session.table());
    const PgResult owner =
        m_connection.exec(QStringLiteral("SELECT pg_catalog.pg_has_role(c.relowner, 'USAGE') FROM "
                                         "pg_catalog.pg_class c WHERE c.oid OPERATOR(pg_catalog.=) "
                                         "pg_catalog.to_regclass($1)"),
                          params);
    return owner.rowCount() == 1 && owner.text(0, 0) == QLatin1String("t");
}

// Works through m_disabled alone, the triggers beginImage() found switched on. One that was off
// before the image stays off after it.
void PgImage::setTriggers(bool enabled)
{
    for (const QString &trigger : m_disabled)
        m_connection.exec(QStringLiteral("ALTER TABLE %1 %2 TRIGGER %3")
                              .arg(m_session.table(),
                                   enabled ? QStringLiteral("ENABLE") : QStringLiteral("DISABLE"),
                                   quoted(trigger)));
}

// Asks the same question as ownsTable(), but fetches both role names for the message and throws
// instead of answering.
void PgImage::checkOwner()
{
    PgParams params;
    params.add(m_session.table());
    const PgResult owner = m_connection.exec(
        QStringLiteral("SELECT pg_catalog.pg_has_role(c.relowner, 'USAGE'), "
                       "pg_catalog.pg_get_userbyid(c.relowner)::pg_catalog.text, "
                       "CURRENT_USER::pg_catalog.text FROM pg_catalog.pg_class c WHERE c.oid "
                       "OPERATOR(pg_catalog.=) pg_catalog.to_regclass($1)"),
        params);
    // No row means no such table; that passes here and is left to the LOCK TABLE that follows,
    // whose error says so.
    if (owner.rowCount() == 1 && owner.text(0, 0) != QLatin1String("t"))
        throw DataError(QStringLiteral("Справочник в %1 записывает целиком только владелец "
                                       "таблицы %2 — роль %3, а подключена роль %4: так всё, что "
                                       "создаётся на сервере, остаётся владельцу")
                            .arg(m_session.name(), tableShown(), quoted(owner.text(0, 1)),
                                 quoted(owner.text(0, 2))),
                        DataError::Kind::ReadOnly);
}

// Returns false in one case only: Into::Empty was asked for and the table holds a row. Otherwise
// it returns true with the tables emptied or made and ready for the pages, or throws. Nothing
// written after it can be seen by others until commitImage().
bool PgImage::beginImage(Into into)
{
    // As create makes it, the side tables with it; its indexes and counts come at the commit,
    // after the rows.
    bool made = into == Into::New;
    // Set to its real value only when the preparation is through, so a failure on the way does not
    // leave the value of an earlier image.
    m_made = false;
    // Deleting a million rows or counting them again is work nobody waits for at a window.
    m_connection.setBulkStatements(true);
    // What an earlier image left must not count here: m_disabled decides in commitImage() whether
    // the counts, the counter and the triggers are dealt with.
    m_disabled.clear();
    m_history = HistoryTarget::None;
    m_copyRows = 0;
    if (made) {
        m_bulkLoad.create(StorageBulkLoad::IfMadeMeanwhile::Refuse);
    } else {
        try {
            m_session.open(StorageSession::Access::Append);
        } catch (const DataError &error) {
            // Only "nothing there" and "something else there" lead on to making a directory. Any
            // other failure to open goes up unchanged.
            if (error.kind() != DataError::Kind::NotDirectory &&
                error.kind() != DataError::Kind::NotFound)
                throw;
            // Where something that is no directory stands, making one tells which it is.
            try {
                m_bulkLoad.create(StorageBulkLoad::IfMadeMeanwhile::Refuse);
            } catch (const DataError &refusal) {
                // Lacking the right to make a table is the answer the user needs, so that refusal
                // is passed on. Any other gives way to the first error, which says what was found
                // when opening.
                if (refusal.kind() == DataError::Kind::ReadOnly)
                    throw;
                throw error;
            }
            made = true;
        }
    }
    try {
        if (!made) {
            m_session.checkWritable();
            m_connection.command("BEGIN");
            if (into == Into::Replace)
                checkOwner();
            // Writers wait until the whole directory is in; readers go on reading the
            // directory as it was until the commit.
            m_connection.exec(
                QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(m_session.table()));
            // The owner writes the directory whole without the tool's triggers: switched off
            // in this transaction, which holds every other writer off with the lock above (the
            // switch takes that lock and no more, so readers go on), and on again before the
            // commit, nobody else ever writes unrecorded. Only the owner may switch them: an
            // editor's copy into an empty directory fires them as any write does.
            if (ownsTable()) {
                PgParams names;
                names.add(m_session.table());
                names.add(textArray(toolTriggers()));
                const PgResult enabled = m_connection.exec(
                    QStringLiteral("SELECT tgname::pg_catalog.text FROM pg_catalog.pg_trigger "
                                   "WHERE tgrelid OPERATOR(pg_catalog.=) "
                                   "pg_catalog.to_regclass($1) AND tgname OPERATOR(pg_catalog.=) "
                                   "ANY ($2::pg_catalog.text[]) AND %1 ORDER BY 1")
                        .arg(triggerEnabled()),
                    names);
                for (int r = 0; r < enabled.rowCount(); ++r)
                    m_disabled << enabled.text(r, 0);
                setTriggers(false);
            }
            // Looked at only under the lock, so nobody can add a row between this answer and the
            // first page. EXISTS stops at the first row it meets and does not count the table.
            if (into == Into::Empty) {
                const PgResult any = m_connection.exec(
                    QStringLiteral("SELECT EXISTS (SELECT FROM %1)").arg(m_session.table()));
                if (any.text(0, 0) != QLatin1String("f")) {
                    m_session.abandonTransaction();
                    return false;
                }
            } else {
                // DELETE gets by with the lock taken above. TRUNCATE would take one that makes
                // readers wait as well.
                m_connection.exec(QStringLiteral("DELETE FROM %1").arg(m_session.table()));
            }
            // Done for Into::Empty too: the directory's table may be empty while side rows from
            // before still stand, and they would mix with those of the image.
            for (const SideTable &side : SideTable::all()) {
                const QString name = inSchema(m_session.schema(), side.name);
                PgParams params;
                params.add(name);
                const bool there =
                    m_connection
                        .exec(QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NOT "
                                             "NULL"),
                              params)
                        .text(0, 0) == QLatin1String("t");
                if (there)
                    m_connection.exec(QStringLiteral("DELETE FROM %1").arg(name));
                else
                    makeSideTable(side);
            }
            // The history written whole in place of its entries, where it is there and this
            // account may write it.
            PgParams history;
            history.add(inSchema(m_session.schema(), historyTableName()));
            // m_disabled holds something only for an owner who found triggers switched on. In
            // other cases m_history stays None, and writeHistory() then leaves the entries out.
            if (!m_disabled.isEmpty() &&
                m_connection
                        .exec(QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NOT NULL"),
                              history)
                        .text(0, 0) == QLatin1String("t")) {
                m_connection.exec(QStringLiteral("DELETE FROM %1")
                                      .arg(inSchema(m_session.schema(), historyTableName())));
                m_history = HistoryTarget::Ready;
            }
        }
        m_made = made;
        // The history's table is not made yet: writeHistory() does it at its first page, so an
        // image that brings no history does not ask for one here.
        if (made)
            m_history = HistoryTarget::ToMake;
        // The table exists by now, made or found, and writeRows() checks each value against what
        // is learned here.
        m_limits.learn(m_session.table());
        m_rowsWritten = 0;
    } catch (const DataError &error) {
        m_session.rollbackWrite();
        throw failure(error);
    }
    return true;
}

// Fills a gap in a directory that was there already. It runs within the transaction of
// beginImage(), so the table goes again if the image is rolled back.
void PgImage::makeSideTable(const SideTable &side)
{
    const QString name = inSchema(m_session.schema(), side.name);
    m_connection.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(name, side.serverDefinition));
    // The owner's, as everything the tool makes, whoever fills the directory.
    PgParams params;
    params.add(m_session.table());
    const PgResult owner = m_connection.exec(
        QStringLiteral("SELECT pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(relowner)) FROM "
                       "pg_catalog.pg_class WHERE oid OPERATOR(pg_catalog.=) "
                       "pg_catalog.to_regclass($1)"),
        params);
    // The name comes back through quote_ident, ready to stand in a statement, and is not quoted a
    // second time.
    if (owner.rowCount() == 1)
        m_connection.exec(QStringLiteral("ALTER TABLE %1 OWNER TO %2").arg(name, owner.text(0, 0)));
}

// Keeps the stream open across pages of the same table and changes it when another table's page
// comes. The pages of one table should therefore come together: going back and forth would end and
// start a COPY each time.
void PgImage::startCopy(const QString &copying, const QString &statement)
{
    if (m_copying == copying)
        return;
    endCopy();
    m_connection.exec(statement);
    m_session.setCopying(true);
    m_copying = copying;
}

// Sends what is left in the buffer, closes the stream and moves the table's sequence. Does nothing
// when no COPY is open, so it can be called before any statement.
void PgImage::endCopy()
{
    if (m_copying.isEmpty())
        return;
    if (!m_buffer.isEmpty())
        m_connection.putCopyData(m_buffer);
    m_buffer.clear();
    m_session.setCopying(false);
    // The state is cleared before the server's verdict is asked for. If the COPY turns out to have
    // failed, a later endCopy() does not try to end it again.
    const QString copied = m_copying;
    m_copying.clear();
    m_copyRows = 0;
    m_connection.endCopy(nullptr);
    // The rows brought their own numbers, which leaves the sequence behind where it was. Without
    // the move the next row added would be given a number already in use.
    if (copied == SubscriberRecord::tableName())
        moveSequence(m_session.table(), identityColumn());
    else if (copied == historyTableName())
        moveSequence(inSchema(m_session.schema(), historyTableName()), QStringLiteral("entry"));
}

void PgImage::moveSequence(const QString &table, const QString &identity)
{
    PgParams params;
    params.add(table);
    params.add(identity);
    // Moves the sequence forward only. With 500 as the highest number and 120 last given, it is
    // set to 500 and the next row gets 501; with 800 last given, HAVING leaves no row and setval
    // does not run. The same holds for an empty table. COALESCE covers a sequence not used yet,
    // whose last value is NULL. A rollback does not take setval back, which then costs skipped
    // numbers and nothing else.
    m_connection.exec(
        QStringLiteral("SELECT pg_catalog.setval(s.seq, pg_catalog.max(t.%1), true) FROM (SELECT "
                       "pg_catalog.pg_get_serial_sequence($1, $2) AS seq) AS s, %2 AS t WHERE "
                       "s.seq IS NOT NULL GROUP BY s.seq HAVING pg_catalog.max(t.%1) "
                       "OPERATOR(pg_catalog.>) COALESCE(pg_catalog.pg_sequence_last_"
                       "value(s.seq::pg_catalog.regclass), 0)")
            .arg(quoted(identity), table),
        params);
}

// Each row needs its id at the same place in ids, so ids must be at least as long as the block.
void PgImage::writeRows(const std::vector<qint64> &ids, const RowBlock &rows)
{
    try {
        // Looked at once per page, so a statement may run over the bound by part of a page. With
        // pages of 30000 rows, the fifth finds 120000 written and starts a new COPY.
        if (m_copyRows >= CopyStatementRows)
            endCopy();
        // COPY writes the identities given, as OVERRIDING SYSTEM VALUE would.
        startCopy(
            SubscriberRecord::tableName(),
            QStringLiteral("COPY %1 (%2, %3) FROM STDIN").arg(m_session.table(), id(), columns()));
        for (int r = 0; r < rows.rowCount(); ++r) {
            m_buffer.append(QByteArray::number(ids[std::size_t(r)]));
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
                const QByteArrayView value = rows.value(r, c);
                // Comes before the value is added. If it throws, the buffer is left with part of a
                // row, which rollbackImage() throws away.
                m_limits.check(c, value);
                m_buffer.append('\t');
                PgBulkLoad::appendCopyValue(m_buffer, value);
            }
            m_buffer.append('\n');
            ++m_rowsWritten;
            ++m_copyRows;
            // Keeps memory small however large the page is. What stays under the threshold waits
            // for the next page or for endCopy().
            if (m_buffer.size() >= CopyChunk) {
                m_connection.putCopyData(m_buffer);
                m_buffer.clear();
            }
        }
    } catch (const DataError &error) {
        throw failure(error);
    }
}

// The block's columns must be those of table.columns in the same order, since the COPY names them
// so. Rows here do not count towards CopyStatementRows: a side table's pages that follow each
// other go in as one statement.
void PgImage::writeSideRows(const SideTable &table, const RowBlock &rows)
{
    try {
        startCopy(table.name,
                  QStringLiteral("COPY %1 (%2) FROM STDIN")
                      .arg(inSchema(m_session.schema(), table.name), quotedList(table.columns)));
        for (int r = 0; r < rows.rowCount(); ++r) {
            for (int c = 0; c < rows.columnCount(); ++c) {
                if (c > 0)
                    m_buffer.append('\t');
                PgBulkLoad::appendCopyValue(m_buffer, rows.value(r, c));
            }
            m_buffer.append('\n');
            if (m_buffer.size() >= CopyChunk) {
                m_connection.putCopyData(m_buffer);
                m_buffer.clear();
            }
        }
    } catch (const DataError &error) {
        throw failure(error);
    }
}

void PgImage::writeHistory(const RowBlock &entries)
{
    try {
        const QString table = inSchema(m_session.schema(), historyTableName());
        // True only for the first page into a directory made by this image, even if that page is
        // empty. An open COPY of the rows is ended first, as the connection takes no other
        // statement until then.
        if (m_history == HistoryTarget::ToMake) {
            endCopy();
            PgParams name;
            name.add(table);
            // A table left by a directory dropped before holds none of this one's history.
            if (m_connection.exec(QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NULL"), name)
                    .text(0, 0) == QLatin1String("t")) {
                for (const QString &statement :
                     PgStatements::historyStatements(m_session.schema(), true, true))
                    m_connection.exec(statement);
            } else {
                m_connection.exec(QStringLiteral("DELETE FROM %1").arg(table));
            }
            m_history = HistoryTarget::Ready;
        }
        // Not the owner's into a directory that is there, or one without a history: the
        // directory's own goes on.
        if (m_history != HistoryTarget::Ready)
            return;
        if (m_copyRows >= CopyStatementRows)
            endCopy();
        QStringList columns;
        for (const QString &column : historyColumns())
            columns << quoted(column);
        startCopy(historyTableName(), QStringLiteral("COPY %1 (%2) FROM STDIN")
                                          .arg(table, columns.join(QLatin1String(", "))));
        // The kinds of entries that mark a point in the history instead of a change to a row.
        const QStringList marks{StorageHistory::kindName(StorageHistory::Kind::Start),
                                StorageHistory::kindName(StorageHistory::Kind::Pruned),
                                StorageHistory::kindName(StorageHistory::Kind::Restored)};
        for (int r = 0; r < entries.rowCount(); ++r) {
            // A file's mark names an entry of the file, no counter value here.
            const bool fileMark =
                entries.isNull(r, HistoryVersion) && marks.contains(entries.text(r, HistoryKind));
            for (int c = 0; c < entries.columnCount(); ++c) {
                if (c > 0)
                    m_buffer.append('\t');
                // For such a mark without a version the row column is written as NULL: a "pruned"
                // mark with 41 there and no version loses the 41, while one with version 41 keeps
                // it. Every other value goes in as it came.
                PgBulkLoad::appendCopyValue(
                    m_buffer, c == HistoryRow && fileMark ? QByteArrayView() : entries.value(r, c));
            }
            m_buffer.append('\n');
            ++m_copyRows;
            if (m_buffer.size() >= CopyChunk) {
                m_connection.putCopyData(m_buffer);
                m_buffer.clear();
            }
        }
    } catch (const DataError &error) {
        throw failure(error);
    }
}

// Returns one message for each right that could not be given; an empty list means all were. It
// needs the transaction of beginImage(), since savepoints exist only within one. The rights are
// thus given or undone together with the rows.
QStringList PgImage::applyGrants(const std::vector<Grant> &grants)
{
    QStringList left;
    try {
        endCopy();
        const QStringList tables = toolTables();
        for (const Grant &grant : grants) {
            const QString what =
                QStringLiteral("%1%2 на %3")
                    .arg(grant.privilege,
                         grant.column.isEmpty() ? QString()
                                                : QStringLiteral(" (%1)").arg(quoted(grant.column)),
                         quoted(grant.table));
            // Only rights on the tool's own tables, of a kind a table has: a backup file is
            // read as anything from outside is.
            if (!tables.contains(grant.table) || !knownPrivilege(grant.privilege)) {
                left << QStringLiteral("право %1 не дано: это не право на таблицу справочника")
                            .arg(what);
                continue;
            }
            // PUBLIC is a keyword and no role, so it is neither looked up nor quoted. Quoted, it
            // would name a role called that.
            const bool everybody = grant.grantee == QLatin1String("PUBLIC");
            if (!everybody) {
                PgParams role;
                role.add(grant.grantee);
                if (m_connection
                        .exec(QStringLiteral("SELECT FROM pg_catalog.pg_roles WHERE "
                                             "rolname OPERATOR(pg_catalog.=) $1"),
                              role)
                        .rowCount() == 0) {
                    left << QStringLiteral("право %1 не дано: роли %2 на сервере нет")
                                .arg(what, quoted(grant.grantee));
                    continue;
                }
            }
            // A table left out of this directory (no counts) takes no right: told, not fatal.
            m_connection.command("SAVEPOINT kelvo_grant");
            try {
                m_connection.exec(
                    QStringLiteral("GRANT %1%2 ON %3 TO %4%5")
                        .arg(grant.privilege,
                             grant.column.isEmpty()
                                 ? QString()
                                 : QStringLiteral(" (%1)").arg(quoted(grant.column)),
                             inSchema(m_session.schema(), grant.table),
                             everybody ? QStringLiteral("PUBLIC") : quoted(grant.grantee),
                             grant.grantable ? QStringLiteral(" WITH GRANT OPTION") : QString()));
                m_connection.command("RELEASE SAVEPOINT kelvo_grant");
            } catch (const DataError &error) {
                // After an error the server refuses every statement until a rollback. Going back
                // to the savepoint clears that and keeps the rows and the rights given so far,
                // where a full rollback would lose the image.
                m_connection.command("ROLLBACK TO SAVEPOINT kelvo_grant");
                left << QStringLiteral("право %1 роли %2 не дано (%3)")
                            .arg(what, everybody ? QStringLiteral("PUBLIC") : quoted(grant.grantee),
                                 error.message());
            }
        }
    } catch (const DataError &error) {
        throw failure(error);
    }
    return left;
}

// Ends the image for good. What is left to do depends on who wrote: a directory made here, one
// written by its owner with the triggers off, or one filled with the triggers firing, for which
// neither branch below has work.
void PgImage::commitImage()
{
    // Runs on every way out, so a failed commit does not leave the connection in the bulk setting
    // for ordinary work.
    const auto bounded = qScopeGuard([this] { m_connection.setBulkStatements(false); });
    try {
        // The last rows may still sit in the buffer, and the statements below have to see them
        // all.
        endCopy();
        const QString history = inSchema(m_session.schema(), historyTableName());
        const QString counter = m_session.versionTable();
        // With the counter at 40 and the highest entry at 57 it becomes 57, with the highest at 12
        // it stays 40. An empty history gives NULL, which GREATEST passes over.
        if (m_made) {
            // The counter stands at or past every entry's, so that the Start mark that
            // commitWrite() adds is past them all.
            if (m_history == HistoryTarget::Ready)
                m_connection.exec(QStringLiteral("UPDATE %1 SET version = GREATEST(version, "
                                                 "(SELECT pg_catalog.max(version) FROM %2))")
                                      .arg(counter, history));
        } else if (!m_disabled.isEmpty()) {
            // The counts made again once from the rows as they stand, as index makes them.
            PgParams counts;
            counts.add(inSchema(m_session.schema(), countsTableName()));
            if (m_connection
                    .exec(QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NOT NULL"), counts)
                    .text(0, 0) == QLatin1String("t")) {
                m_connection.exec(QStringLiteral("DELETE FROM %1")
                                      .arg(inSchema(m_session.schema(), countsTableName())));
                m_connection.exec(PgStatements::countAllStatement(m_session.schema()));
            }
            // The counter moved once, past every entry written back too, so that every reader
            // reads the directory again; the Restored mark holds that value, and the history
            // is complete only from it on.
            const PgResult moved = m_connection.exec(
                m_history == HistoryTarget::Ready
                    ? QStringLiteral("UPDATE %1 SET version = GREATEST(version, COALESCE((SELECT "
                                     "pg_catalog.max(version) FROM %2), 0)) OPERATOR(pg_catalog.+) "
                                     "1 RETURNING version")
                          .arg(counter, history)
                    : QStringLiteral("UPDATE %1 SET version = version OPERATOR(pg_catalog.+) 1 "
                                     "RETURNING version")
                          .arg(counter));
            // The value in moved is past both: counter 40 and highest entry 57 give 58, counter 40
            // and highest 12 give 41. Without a history written here the counter just goes up by
            // one and no mark is added.
            if (m_history == HistoryTarget::Ready && moved.rowCount() == 1) {
                PgParams mark;
                mark.add(moved.int64(0, 0));
                m_connection.exec(QStringLiteral("INSERT INTO %1 (kind, \"row\", version) VALUES "
                                                 "('restored', $1::pg_catalog.int8, "
                                                 "$1::pg_catalog.int8)")
                                      .arg(history),
                                  mark);
            }
            // Last of all, so that the statements above do not fire them, and still before the
            // commit, so that the next writer's changes are recorded.
            setTriggers(true);
        }
    } catch (const DataError &error) {
        m_session.abandonWrite();
        throw failure(error);
    }
    // A table made here gets its indexes and counts now, after its rows; one that was there
    // kept its counts up with every statement, and its change counter moved with them.
    m_bulkLoad.commitWrite();
    m_session.close();
}

// Gives up the image at any point after beginImage(). The open COPY is forgotten and its buffered
// rows dropped, without going through endCopy(), which would send them.
void PgImage::rollbackImage()
{
    m_connection.setBulkStatements(false);
    m_copying.clear();
    m_copyRows = 0;
    // No trigger has to be switched on again by hand: switching them off was part of the
    // transaction and is undone with it.
    m_disabled.clear();
    m_buffer.clear();
    m_session.rollbackWrite();
    m_session.close();
}
