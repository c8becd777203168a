#include "postgres/PgSync.h"

#include "core/DataError.h"
#include "postgres/PgBulkLoad.h"
#include "postgres/PgEdits.h"
#include "postgres/PgSession.h"
#include "postgres/PgSql.h"
#include "storage/SideTable.h"

using namespace PgSql;

namespace {

// The keys a sync has seen: a temporary table of the transaction, dropped at its end.
QString seenTable()
{
    return QStringLiteral("pg_temp.\"kelvo_sync_seen\"");
}

QString unseen()
{
    return QStringLiteral("NOT EXISTS (SELECT FROM %1 AS n WHERE n.\"KEY\" OPERATOR(pg_catalog.=) "
                          "s.\"KEY\")")
        .arg(seenTable());
}

// An array literal of texts, a blank value as NULL.
QString nullableTextArray(const std::vector<RowValues> &rows, int c)
{
    QStringList elements;
    elements.reserve(qsizetype(rows.size()));
    for (const RowValues &row : rows) {
        QString value = row[std::size_t(c)];
        if (value.isNull()) {
            elements << QStringLiteral("NULL");
            continue;
        }
        value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        value.replace(QLatin1Char('"'), QLatin1String("\\\""));
        elements << QLatin1Char('"') + value + QLatin1Char('"');
    }
    return QLatin1Char('{') + elements.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

PgSync::PgSync(PgSession &session, PgEdits &edits, PgBulkLoad &bulkLoad)
    : m_session(session), m_connection(session.connection()), m_edits(edits), m_bulkLoad(bulkLoad)
{}

void PgSync::beginSync()
{
    m_session.checkWritable();
    // create() left its transaction open, the new table in it.
    if (!m_connection.inTransaction())
        m_connection.command("BEGIN");
    try {
        // A second sync waits here for this one's end; windows are not held up. The lock is
        // the transaction's, so it goes with it, behind a pooler too.
        PgParams lockName;
        lockName.add(syncTableName());
        lockName.add(m_session.schema());
        m_connection.exec(
            QStringLiteral("SELECT pg_catalog.pg_advisory_xact_lock("
                           "pg_catalog.hashtext(pg_catalog.concat($2::pg_catalog.text, "
                           "'.', $1::pg_catalog.text)))"),
            lockName);
        m_connection.exec(QStringLiteral("CREATE TEMPORARY TABLE %1 (\"KEY\" pg_catalog.text "
                                         "PRIMARY KEY) ON COMMIT DROP")
                              .arg(seenTable()));
        PgParams name;
        name.add(m_session.syncTable());
        m_syncTableExists =
            m_connection.exec(QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NOT NULL"), name)
                .text(0, 0) == QLatin1String("t");
        m_syncSequence.reset();
    } catch (const DataError &error) {
        m_session.abandonTransaction();
        throw error.reworded(QStringLiteral("Не удалось начать запись в таблицу %1 в %2 (%3)")
                                 .arg(tableShown(), m_session.name(), error.message()));
    }
}

std::vector<StorageSync::SyncedRow> PgSync::findSynced(const QStringList &keys)
{
    m_session.checkWritable();
    std::vector<SyncedRow> found;
    if (keys.isEmpty())
        return found;
    PgParams params;
    params.add(textArray(keys));
    // A key given twice is kept once by ON CONFLICT, which DO NOTHING allows within a statement.
    m_connection.exec(QStringLiteral("INSERT INTO %1 SELECT k FROM "
                                     "pg_catalog.unnest($1::pg_catalog.text[]) AS k "
                                     "ON CONFLICT DO NOTHING")
                          .arg(seenTable()),
                      params);
    if (!m_syncTableExists)
        return found;
    // Each key looked up by itself (LIMIT keeps the planner from turning the lookups into a
    // join): tables that this sync is filling have no statistics yet, and a join planned
    // without them reads every row made so far for each page.
    const PgResult rows = m_connection.exec(
        QStringLiteral("SELECT s.\"KEY\", s.\"SIGN\", r.* FROM "
                       "pg_catalog.unnest($1::pg_catalog.text[]) WITH ORDINALITY AS k(key, n) "
                       "CROSS JOIN LATERAL (SELECT \"KEY\", \"SIGN\", \"ID\" FROM %3 WHERE "
                       "\"KEY\" OPERATOR(pg_catalog.=) k.key LIMIT 1) AS s CROSS JOIN LATERAL "
                       "(SELECT %1, %2 FROM %4 WHERE %1 OPERATOR(pg_catalog.=) s.\"ID\" LIMIT 1) "
                       "AS r ORDER BY k.n")
            .arg(id(), columns(), m_session.syncTable(), m_session.table()),
        params);
    for (int r = 0; r < rows.rowCount(); ++r) {
        SyncedRow synced{rows.text(r, 0), rows.int64(r, 2), {}};
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            synced.values[std::size_t(c)] = rows.text(r, c + 3);
        synced.byHand = syncSignature(synced.values) != rows.text(r, 1);
        found.push_back(std::move(synced));
    }
    return found;
}

void PgSync::linkSynced(const QString &key, qint64 rowId, const RowValues &values)
{
    PgParams params;
    params.add(key);
    params.add(rowId);
    params.add(syncSignature(values));
    m_connection.exec(QStringLiteral("INSERT INTO %1 (\"KEY\", \"ID\", \"SIGN\") VALUES ($1, "
                                     "$2::bigint, $3) ON CONFLICT (\"KEY\") DO UPDATE SET \"ID\" = "
                                     "excluded.\"ID\", \"SIGN\" = excluded.\"SIGN\"")
                          .arg(m_session.syncTable()),
                      params);
}

qint64 PgSync::insertSynced(const QString &key, const RowValues &values)
{
    makeSyncTable();
    const qint64 rowId = m_edits.insertRow(values);
    linkSynced(key, rowId, values);
    return rowId;
}

void PgSync::insertSyncedRows(const QStringList &keys, const std::vector<RowValues> &rows)
{
    m_session.checkWritable();
    if (keys.isEmpty())
        return;
    // One statement for the page instead of two a row: each statement on the table also moves
    // its change counter, whose one row would otherwise be updated once a row.
    if (!m_syncSequence) {
        PgParams names;
        names.add(m_session.table());
        names.add(identityColumn());
        const PgResult found = m_connection.exec(
            QStringLiteral("SELECT pg_catalog.pg_get_serial_sequence($1, $2), a.attidentity "
                           "FROM pg_catalog.pg_attribute AS a WHERE a.attrelid "
                           "OPERATOR(pg_catalog.=) $1::pg_catalog.regclass AND a.attname "
                           "OPERATOR(pg_catalog.=) $2"),
            names);
        m_syncSequence =
            found.rowCount() == 1 && !found.isNull(0, 0) ? found.text(0, 0) : QString();
        m_syncIdentityAlways = found.rowCount() == 1 && found.text(0, 1) == QLatin1String("a");
    }
    if (m_syncSequence->isEmpty()) {
        StorageSync::insertSyncedRows(keys, rows);
        return;
    }
    makeSyncTable();
    PgParams params;
    params.add(textArray(keys));
    QStringList signatures;
    signatures.reserve(keys.size());
    for (const RowValues &row : rows)
        signatures << syncSignature(row);
    params.add(textArray(signatures));
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        params.add(nullableTextArray(rows, c));
    params.add(*m_syncSequence);
    QStringList arrays;
    QStringList fields;
    for (int c = 0; c < SubscriberRecord::ColumnCount + 2; ++c)
        arrays << QStringLiteral("pg_catalog.unnest($%1::pg_catalog.text[])").arg(c + 1);
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        fields << QStringLiteral("c%1").arg(c);
    const QString sql =
        QStringLiteral("WITH input AS (SELECT u.*, pg_catalog.nextval($%1::pg_catalog.regclass) "
                       "AS id FROM ROWS FROM (%2) WITH ORDINALITY AS u(k, sign, %3, n)), made AS "
                       "(INSERT INTO %4 (%5, %6) %7 SELECT id, %3 "
                       "FROM input ORDER BY n) INSERT INTO %8 (\"KEY\", \"ID\", \"SIGN\") "
                       "SELECT k, id, sign FROM input ON CONFLICT (\"KEY\") DO UPDATE SET \"ID\" "
                       "= excluded.\"ID\", \"SIGN\" = excluded.\"SIGN\"")
            .arg(QString::number(SubscriberRecord::ColumnCount + 3),
                 arrays.join(QLatin1String(", ")), fields.join(QLatin1String(", ")),
                 m_session.table(), id(), columns(),
                 m_syncIdentityAlways ? QStringLiteral("OVERRIDING SYSTEM VALUE") : QString(),
                 m_session.syncTable());
    // A refused row (a character the database's encoding lacks…) is told by the row-by-row
    // way, which names it: the page is tried again so, from where it began.
    m_connection.command("SAVEPOINT kelvo_sync_page");
    bool made = false;
    try {
        m_connection.exec(sql, params);
        made = true;
    } catch (const DataError &error) {
        // Only a value refused (a data exception: class 22, or a constraint: 23); anything
        // else is told as it is.
        const QByteArray state = m_connection.lastState();
        if (!state.startsWith("22") && !state.startsWith("23"))
            throw;
        try {
            m_connection.command("ROLLBACK TO SAVEPOINT kelvo_sync_page");
        } catch (const DataError &) {
            throw error; // the connection is gone: what the statement met is what to tell
        }
    }
    if (!made)
        StorageSync::insertSyncedRows(keys, rows);
    m_connection.command("RELEASE SAVEPOINT kelvo_sync_page");
}

void PgSync::updateSynced(const QString &key, qint64 rowId, unsigned changed,
                          const RowValues &values)
{
    m_session.checkWritable();
    QStringList sets;
    PgParams params;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (changed & (1u << c)) {
            params.add(values[std::size_t(c)]);
            sets << QStringLiteral("%1 = $%2").arg(column(c)).arg(params.count());
        }
    }
    if (sets.isEmpty()) {
        // Nothing to write: the row, as it stands, is the sync's again.
        linkSynced(key, rowId, values);
        return;
    }
    params.add(rowId);
    try {
        m_connection.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3 OPERATOR(pg_catalog.=) "
                                         "$%4::bigint")
                              .arg(m_session.table(), sets.join(QLatin1String(", ")), id(),
                                   QString::number(params.count())),
                          params);
    } catch (const DataError &error) {
        m_edits.refuseWrite(error, "UPDATE", values, changed);
    }
    linkSynced(key, rowId, values);
}

qint64 PgSync::removeUnseen(bool apply, const std::function<void(const RowValues &values)> &removed)
{
    m_session.checkWritable();
    if (!m_syncTableExists)
        return 0;
    const PgResult rows = m_connection.exec(
        QStringLiteral("SELECT s.\"SIGN\", r.%1, %2 FROM %3 AS s LEFT JOIN %4 AS r ON r.%1 "
                       "OPERATOR(pg_catalog.=) s.\"ID\" WHERE %5 ORDER BY s.\"ID\"")
            .arg(id(), columns(), m_session.syncTable(), m_session.table(), unseen()));
    QStringList ids;
    for (int r = 0; r < rows.rowCount(); ++r) {
        if (rows.isNull(r, 1))
            continue; // the row was deleted by hand; only its key is left
        RowValues values;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            values[std::size_t(c)] = rows.text(r, c + 2);
        if (syncSignature(values) != rows.text(r, 0))
            continue; // changed by hand since: no longer the sync's
        ids << QString::number(rows.int64(r, 1));
        if (removed)
            removed(values);
    }
    if (!apply || rows.rowCount() == 0)
        return ids.size();
    // Only when there is a row to delete: the table's change counter counts every statement.
    if (!ids.isEmpty()) {
        PgParams params;
        params.add(QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}'));
        try {
            m_connection.exec(
                QStringLiteral("DELETE FROM %1 WHERE %2 OPERATOR(pg_catalog.=) ANY ($1::bigint[])")
                    .arg(m_session.table(), id()),
                params);
        } catch (const DataError &error) {
            throw m_edits.refusal(error, "DELETE", 0);
        }
    }
    m_connection.exec(
        QStringLiteral("DELETE FROM %1 AS s WHERE %2").arg(m_session.syncTable(), unseen()));
    return ids.size();
}

void PgSync::commitSync()
{
    m_session.checkWritable();
    if (!m_connection.inTransaction())
        throw DataError(QStringLiteral("Синхронизация не начата"));
    m_bulkLoad.commitWrite();
}

void PgSync::rollbackSync()
{
    m_session.rollbackWrite();
}

void PgSync::makeSyncTable()
{
    if (m_syncTableExists)
        return;
    // Every command that makes a directory makes the table, as its owner, and index adds it to
    // an older one. Missing here, it is made as the owner's, or not at all: a table the sync
    // account owned would keep the owner's own dump from reading it.
    m_connection.command("SAVEPOINT kelvo_sync_table");
    try {
        m_connection.exec(
            QStringLiteral("CREATE TABLE %1 (%2)")
                .arg(m_session.syncTable(), SideTable::named(syncTableName()).serverDefinition));
        PgParams names;
        names.add(m_session.table());
        const PgResult owner = m_connection.exec(
            QStringLiteral("SELECT pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(relowner)) "
                           "FROM pg_catalog.pg_class WHERE oid OPERATOR(pg_catalog.=) "
                           "pg_catalog.to_regclass($1)"),
            names);
        if (owner.rowCount() == 1)
            m_connection.exec(QStringLiteral("ALTER TABLE %1 OWNER TO %2")
                                  .arg(m_session.syncTable(), owner.text(0, 0)));
        m_connection.command("RELEASE SAVEPOINT kelvo_sync_table");
    } catch (const DataError &error) {
        try {
            m_connection.command("ROLLBACK TO SAVEPOINT kelvo_sync_table");
        } catch (const DataError &) {
            throw error; // the connection is gone: what the statement met is what to tell
        }
        throw DataError(
            QStringLiteral("В %1 нет таблицы синхронизации %2, а эта учётная запись "
                           "не может создать её для владельца таблицы %3. Пусть "
                           "владелец выполнит «kelvo-data index» для этого "
                           "справочника и даст синхронизации права на неё (%4)")
                .arg(m_session.name(), quoted(syncTableName()), tableShown(), error.message()),
            DataError::Kind::ReadOnly);
    }
    m_syncTableExists = true;
}
