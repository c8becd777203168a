/*
 * Brings directory rows into line with an outside source, within one write transaction. A side
 * table ties each source key to a rowid and to a signature of the values last written, so a row
 * whose present signature differs was changed by hand. beginSync() comes first; findSynced() marks
 * keys as seen and returns the rows they are tied to, insertSynced() and updateSynced() write rows
 * and renew their links, and removeUnseen() then deletes what was not seen. commitSync() or
 * rollbackSync() ends the work. The prepared statements are shared between these calls and dropped
 * at either end.
 */
#include "sqlite/SqliteSync.h"

#include "core/DataError.h"
#include "sqlite/SqliteBulkLoad.h"
#include "sqlite/SqliteSession.h"
#include "sqlite/SqliteSql.h"
#include "sqlite/StatementReset.h"
#include "storage/SideTable.h"
#include "storage/StorageEngine.h"

#include <sqlite3.h>

using namespace SqliteSql;

namespace {

QString syncTable()
{
    return QLatin1Char('"') + StorageSync::syncTableName() + QLatin1Char('"');
}

// The keys a sync has seen, in the connection's temporary schema: never in the file.
const char *const SeenTable = "temp.kelvo_sync_seen";

} // namespace

SqliteSync::SqliteSync(SqliteSession &session, SqliteBulkLoad &bulkLoad)
    : m_session(session), m_connection(session.connection()), m_bulkLoad(bulkLoad)
{
    // SQLite will not fully close a connection that has unfinalised statements, so these go first.
    // The callback holds this object, which must therefore still exist when the session closes.
    m_session.whenClosing([this] { endSyncStatements(); });
}

void SqliteSync::beginSync()
{
    // Non-zero autocommit means that no transaction is open. One that is already open is joined,
    // not nested.
    m_session.checkOpen();
    endSyncStatements();
    // create() began the transaction that made the table.
    if (sqlite3_get_autocommit(m_connection.handle()))
        m_session.beginWrite();
    try {
        m_connection.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (key TEXT "
                                            "PRIMARY KEY) WITHOUT ROWID")
                                 .arg(QLatin1String(SeenTable)));
        // The temporary table belongs to the connection and may still hold the keys of an earlier
        // sync, which would shield their rows from removeUnseen().
        m_connection.execute(QStringLiteral("DELETE FROM %1").arg(QLatin1String(SeenTable)));
        SqliteStatement side(m_connection.handle(),
                             QStringLiteral("SELECT 1 FROM main.sqlite_schema WHERE type = "
                                            "'table' AND name = ?1"));
        side.bind(1, syncTableName());
        // Asked anew for each sync, since a rollback may have taken away a table that
        // insertSynced() made.
        m_syncTableExists = side.step();
    } catch (const DataError &error) {
        rollbackSync();
        throw error.reworded(QStringLiteral("%1: %2").arg(m_session.path(), error.message()));
    }
}

// Marks every given key as seen, and returns only those whose link leads to a row that still
// exists. A key left out of the result is either new or has lost its row.
std::vector<StorageSync::SyncedRow> SqliteSync::findSynced(const QStringList &keys)
{
    m_session.checkOpen();
    std::vector<SyncedRow> found;
    // Prepared once for the sync: a statement a key costs more to prepare than to run.
    if (!m_syncSeen.isValid())
        m_syncSeen = SqliteStatement(m_connection.handle(),
                                     QStringLiteral("INSERT OR IGNORE INTO %1 (key) VALUES (?1)")
                                         .arg(QLatin1String(SeenTable)));
    // Tested on each call, because insertSynced() may create the side table between two calls.
    if (m_syncTableExists && !m_syncFind.isValid())
        m_syncFind = SqliteStatement(
            m_connection.handle(),
            QStringLiteral("SELECT s.\"SIGN\", r.rowid, %1 FROM %2 AS s JOIN %3 AS r ON r.rowid = "
                           "s.\"ID\" WHERE s.\"KEY\" = ?1")
                .arg(SubscriberRecord::columnList(), syncTable(), table()));
    for (const QString &key : keys) {
        m_syncSeen.bind(1, key);
        m_syncSeen.run();
        if (!m_syncFind.isValid())
            continue;
        // Only one row is read for a key, so the statement would otherwise stay active; the guard
        // resets it on an exception too.
        const StatementReset reset(m_syncFind);
        m_syncFind.bind(1, key);
        if (m_syncFind.step()) {
            SyncedRow synced{key, m_syncFind.int64(1), {}};
            // Columns 0 and 1 are the signature and the rowid, so record column c is result column
            // c + 2.
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                synced.values[std::size_t(c)] = m_syncFind.text(c + 2);
            synced.byHand = syncSignature(synced.values) != m_syncFind.text(0);
            found.push_back(std::move(synced));
        }
    }
    return found;
}

// Points a new or known key at the row and stores the signature of its values. The side table must
// exist by now. Errors pass through as they are, for the callers to turn into write failures.
void SqliteSync::linkSynced(const QString &key, qint64 id, const RowValues &values)
{
    if (!m_syncLink.isValid())
        m_syncLink = SqliteStatement(
            m_connection.handle(),
            QStringLiteral("INSERT INTO %1 (\"KEY\", \"ID\", \"SIGN\") VALUES (?1, ?2, ?3) ON "
                           "CONFLICT (\"KEY\") DO UPDATE SET \"ID\" = excluded.\"ID\", \"SIGN\" = "
                           "excluded.\"SIGN\"")
                .arg(syncTable()));
    m_syncLink.bind(1, key);
    m_syncLink.bind(2, id);
    m_syncLink.bind(3, syncSignature(values));
    m_syncLink.run();
}

qint64 SqliteSync::insertSynced(const QString &key, const RowValues &values)
{
    m_session.checkOpen();
    try {
        // The side table is made at the first insert, inside the sync's transaction, so a sync
        // that inserts nothing leaves no empty table behind.
        if (!m_syncTableExists) {
            m_connection.execute(
                QStringLiteral("CREATE TABLE %1 (%2)")
                    .arg(syncTable(), SideTable::named(syncTableName()).fileDefinition));
            m_syncTableExists = true;
        }
        if (!m_syncInsert.isValid())
            m_syncInsert =
                SqliteStatement(m_connection.handle(),
                                StorageEngine::insertStatement(
                                    table(), SubscriberRecord::columnList(), QLatin1Char('?')));
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            m_syncInsert.bind(c + 1, values[std::size_t(c)]);
        m_syncInsert.run();
        // Read before linkSynced(), whose own insert would replace the connection's last rowid.
        const qint64 id = sqlite3_last_insert_rowid(m_connection.handle());
        linkSynced(key, id, values);
        return id;
    } catch (const DataError &error) {
        throw m_session.writeFailure(error);
    }
}

// Writes just the columns whose bits are set in changed, but values must hold the whole row as it
// will then stand: the signature covers all columns, and any difference would later look like a
// change by hand.
void SqliteSync::updateSynced(const QString &key, qint64 id, unsigned changed,
                              const RowValues &values)
{
    m_session.checkOpen();
    QStringList sets;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        // ?1 is the rowid, so column c is always ?(c + 2). With changed = 5, bits 0 and 2 are set
        // and the statement sets columns 0 and 2 from ?2 and ?4; the binding loop below uses the
        // same numbers.
        if (changed & (1u << c))
            sets << QStringLiteral("%1 = ?%2").arg(SubscriberRecord::name(c)).arg(c + 2);
    }
    if (sets.isEmpty()) {
        // Nothing to write: the row, as it stands, is the sync's again.
        try {
            linkSynced(key, id, values);
        } catch (const DataError &error) {
            throw m_session.writeFailure(error);
        }
        return;
    }
    try {
        SqliteStatement statement(m_connection.handle(),
                                  QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?1")
                                      .arg(table(), sets.join(QLatin1String(", "))));
        statement.bind(1, id);
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            if (changed & (1u << c))
                statement.bind(c + 2, values[std::size_t(c)]);
        }
        statement.run();
        linkSynced(key, id, values);
    } catch (const DataError &error) {
        throw m_session.writeFailure(error);
    }
}

// Returns how many untouched rows have unseen keys, and reports each to the callback, even when
// apply is false and nothing is deleted. Say three keys are unseen, one with its row gone, one
// with its row changed by hand and one untouched: the result is 1, and applying deletes that row
// and all three links. The row changed by hand stays in the directory, no longer tied to a key.
qint64 SqliteSync::removeUnseen(bool apply,
                                const std::function<void(const RowValues &values)> &removed)
{
    m_session.checkOpen();
    if (!m_syncTableExists)
        return 0;
    const QString unseen = QStringLiteral("NOT EXISTS (SELECT 1 FROM %1 WHERE key = s.\"KEY\")")
                               .arg(QLatin1String(SeenTable));
    // The rowids are gathered first and deleted once the reading statement is finalised, so the
    // deletes do not disturb the query that finds them.
    std::vector<qint64> ids;
    bool unseenKeys = false;
    {
        SqliteStatement rows(
            m_connection.handle(),
            QStringLiteral("SELECT s.\"SIGN\", r.rowid, %1 FROM %2 AS s LEFT "
                           "JOIN %3 AS r ON r.rowid = s.\"ID\" WHERE %4 ORDER "
                           "BY s.\"ID\"")
                .arg(SubscriberRecord::columnList(), syncTable(), table(), unseen));
        while (rows.step()) {
            unseenKeys = true;
            if (rows.isNull(1))
                continue; // the row was deleted by hand; only its key is left
            RowValues values;
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                values[std::size_t(c)] = rows.text(c + 2);
            if (syncSignature(values) != rows.text(0))
                continue; // changed by hand since: no longer the sync's
            ids.push_back(rows.int64(1));
            if (removed)
                removed(values);
        }
    }
    // With unseen keys but no rowids the work goes on, since their links still have to be deleted.
    if (!apply || !unseenKeys)
        return qint64(ids.size());
    try {
        if (!ids.empty()) {
            SqliteStatement remove(m_connection.handle(),
                                   QStringLiteral("DELETE FROM %1 WHERE rowid = ?1").arg(table()));
            for (const qint64 id : ids) {
                remove.bind(1, id);
                remove.run();
            }
        }
        // Comes after the rows, and takes the links of all unseen keys, whatever became of their
        // rows.
        m_connection.execute(
            QStringLiteral("DELETE FROM %1 AS s WHERE %2").arg(syncTable(), unseen));
    } catch (const DataError &error) {
        throw m_session.writeFailure(error);
    }
    return qint64(ids.size());
}

void SqliteSync::commitSync()
{
    m_session.checkOpen();
    if (sqlite3_get_autocommit(m_connection.handle()))
        throw DataError(QStringLiteral("Синхронизация не начата"));
    // Finalised before the drop, so that no statement still refers to the table of seen keys.
    endSyncStatements();
    try {
        m_connection.execute(
            QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(SeenTable)));
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("%1: %2").arg(m_session.path(), error.message()));
    }
    m_bulkLoad.commitWrite();
}

void SqliteSync::endSyncStatements()
{
    m_syncSeen = {};
    m_syncFind = {};
    m_syncInsert = {};
    m_syncLink = {};
}

void SqliteSync::rollbackSync()
{
    endSyncStatements();
    m_session.rollbackWrite();
}
