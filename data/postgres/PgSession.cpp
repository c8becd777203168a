#include "postgres/PgSession.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "postgres/PgSql.h"
#include "storage/StorageSync.h"

using namespace PgSql;

PgSession::PgSession(std::shared_ptr<PgConnection> connection)
    : m_shared(std::move(connection)), m_connection(*m_shared)
{}

PgSession::~PgSession()
{
    close();
}

void PgSession::open(Access access)
{
    const bool readOnly = access == Access::ReadOnly;
    if (!m_open && m_joined && m_readOnlySession == readOnly) {
        // The session pause() kept. Any failure here, a server restarted meanwhile included,
        // is left to a new session below, which tells it as opening always has.
        try {
            checkTable();
            m_open = true;
            return;
        } catch (const DataError &) {
        }
    }
    close();
    join();
    m_readOnlySession = readOnly;
    try {
        checkTable();
    } catch (const DataError &) {
        close();
        throw;
    }
    m_open = true;
}

void PgSession::openForStatements()
{
    connectAfresh(true);
    m_canWrite = false;
    m_open = true;
}

void PgSession::pause()
{
    if (m_copying) {
        close();
        return;
    }
    abandonTransaction();
    m_open = false;
}

void PgSession::close()
{
    // A connection that others share goes on without what this session left unfinished.
    if (m_joined && m_connection.sessions() > 1)
        rollbackWrite();
    m_open = false;
    m_copying = false;
    m_creating = false;
    leave();
}

void PgSession::join()
{
    if (m_joined)
        return;
    m_connection.join();
    m_joined = true;
}

void PgSession::leave()
{
    if (!m_joined)
        return;
    m_joined = false;
    m_connection.leave();
}

void PgSession::checkOpen() const
{
    if (!m_open)
        throw DataError(QStringLiteral("Нет подключения к %1").arg(name()),
                        DataError::Kind::Unavailable);
}

void PgSession::checkWritable() const
{
    checkOpen();
    // Refused here rather than by the server: the session sets nothing that a pooled server
    // connection would keep for the next client.
    if (m_readOnlySession)
        throw DataError(QStringLiteral("Запись в %1 запрещена: база данных открыта только для "
                                       "чтения")
                            .arg(name()),
                        DataError::Kind::ReadOnly);
}

void PgSession::checkTable()
{
    // The table is found through the search path, as the user named it; every statement after
    // this one names it by its schema, as the objects beside it.
    m_schema.clear();
    PgParams params;
    params.add(table());
    params.add(countsTableName());
    // One statement, so that a search resuming its session waits for one round trip: the
    // table's columns read (none of its rows), which tells a missing table, a missing column
    // or a missing right as the server's error, and what the catalogue says of the table.
    // Plain reads of the catalogue and settings, no SET: a pooler that hands each transaction
    // to another session keeps no session state. A right on any column lets rows be changed
    // or added; a standby, or read-only transactions by default (set for the database or the
    // role, or asked for by this session), take no writes at all. The kept counts are read
    // from the table's own schema only.
    PgResult kind;
    try {
        kind = m_connection.exec(
            QStringLiteral(
                "SELECT c.relkind::pg_catalog.text, pg_catalog.row_security_active(c.oid), "
                "(pg_catalog.has_any_column_privilege(c.oid, 'UPDATE') OR "
                "pg_catalog.has_any_column_privilege(c.oid, 'INSERT') OR "
                "pg_catalog.has_table_privilege(c.oid, 'DELETE')) AND NOT "
                "pg_catalog.pg_is_in_recovery() AND NOT "
                "pg_catalog.current_setting('default_transaction_read_only')::boolean, "
                "NOT c.relrowsecurity AND EXISTS (SELECT FROM pg_catalog.pg_class k "
                "WHERE k.relnamespace OPERATOR(pg_catalog.=) c.relnamespace AND "
                "k.relname OPERATOR(pg_catalog.=) $2 AND "
                "pg_catalog.has_table_privilege(k.oid, 'SELECT')), n.nspname "
                "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                "ON n.oid OPERATOR(pg_catalog.=) c.relnamespace "
                "WHERE c.oid OPERATOR(pg_catalog.=) pg_catalog.to_regclass($1) "
                "AND NOT EXISTS (SELECT %1, %2 FROM %3 WHERE false)")
                .arg(id(), columns(), table()),
            params);
    } catch (const DataError &error) {
        const QByteArray state = m_connection.lastState();
        if (state == "42P01")
            throw DataError(QStringLiteral("В %1 нет таблицы %2 (%3)")
                                .arg(name(), tableShown(), error.message()),
                            DataError::Kind::NotDirectory);
        if (state == "42703")
            throw DataError(QStringLiteral("Таблица %1 в %2 должна иметь столбцы %3, %4 (%5)")
                                .arg(tableShown(), name(), id(), columns(), error.message()),
                            DataError::Kind::NotDirectory);
        if (state == "42501")
            throw error.reworded(QStringLiteral("Нет права читать таблицу %1 в %2 (%3)")
                                     .arg(tableShown(), name(), error.message()));
        throw error.reworded(QStringLiteral("Не удалось прочитать таблицу %1 в %2 (%3)")
                                 .arg(tableShown(), name(), error.message()));
    }
    if (kind.rowCount() == 1 &&
        (kind.text(0, 0) == QLatin1String("v") || kind.text(0, 0) == QLatin1String("m")))
        throw DataError(
            QStringLiteral("%1 в %2 — представление, а не таблица").arg(tableShown(), name()),
            DataError::Kind::NotDirectory);
    // A table the catalogue does not show by that name (found through another schema's
    // search path entry, say) is taken as writable: refusals are then told as they come.
    const bool known = kind.rowCount() == 1;
    m_rowSecurity = known && kind.text(0, 1) == QLatin1String("t");
    m_canWrite = !known || kind.text(0, 2) == QLatin1String("t");
    m_keptCounts = known && kind.text(0, 3) == QLatin1String("t");
    if (known)
        m_schema = kind.text(0, 4);
}

QString PgSession::table() const
{
    return inSchema(m_schema, SubscriberRecord::tableName());
}

QString PgSession::versionTable() const
{
    return inSchema(m_schema, versionTableName());
}

QString PgSession::countsTable() const
{
    return inSchema(m_schema, countsTableName());
}

QString PgSession::syncTable() const
{
    return inSchema(m_schema, StorageSync::syncTableName());
}

void PgSession::abandonTransaction()
{
    if (!m_connection.inTransaction())
        return;
    try {
        m_connection.command("ROLLBACK");
    } catch (const DataError &) {
        // The server drops the transaction with the connection.
    }
}

QByteArray PgSession::changeToken()
{
    // Read outside any transaction, so that each look sees every commit made before it.
    m_lastToken.clear();
    m_lastVersion.reset();
    if (!m_open || m_copying || m_connection.inTransaction())
        return {};
    try {
        // The counter is trusted only while its trigger is there and fires on every kind of
        // write (insert, delete, update and truncate: 4 + 8 + 16 + 32 in the trigger's type).
        // Once its table was seen, one statement asks both; a table made by hand, without it,
        // is asked whether the counter is there first, which leaves no error in the server's
        // log at every look.
        const QString trigger = counterTrigger(1);
        PgParams params;
        params.add(table());
        params.add(versionTrigger());
        QByteArray oid;
        QByteArray version;
        if (m_counterSeen) {
            const PgResult both = m_connection.exec(
                QStringLiteral("SELECT t.oid, v.version FROM (%1) AS t (oid), %2 AS v")
                    .arg(trigger, versionTable()),
                params);
            if (both.rowCount() != 1 || both.isNull(0, 1))
                return {};
            oid = both.utf8(0, 0).toByteArray();
            version = both.utf8(0, 1).toByteArray();
        } else {
            params.add(versionTable());
            const PgResult counted = m_connection.exec(
                trigger + QStringLiteral(" AND pg_catalog.to_regclass($3) IS NOT NULL"), params);
            if (counted.rowCount() != 1)
                return {};
            const PgResult read =
                m_connection.exec(QStringLiteral("SELECT version FROM %1").arg(versionTable()));
            if (read.rowCount() != 1 || read.isNull(0, 0))
                return {};
            m_counterSeen = true;
            oid = counted.utf8(0, 0).toByteArray();
            version = read.utf8(0, 0).toByteArray();
        }
        bool read = false;
        const qint64 count = version.toLongLong(&read);
        if (!read)
            return {};
        m_lastVersion = count;
        m_lastToken = "pg:" + oid + ':' + version;
        return m_lastToken;
    } catch (const DataError &) {
        m_counterSeen = false;
        return {};
    }
}

StorageEdits::WriteStamp PgSession::stampWrite()
{
    // Every statement that writes to the table moves the counter by exactly one, this write's
    // included, and the counter never goes back. So the token this write leaves is the one read
    // last, one on, and it is known without asking the server again. It is the write's own
    // only where nobody else wrote since that look; whoever did moved the counter further, and
    // the next look, which reads the counter, then finds another count than this one. Nothing
    // is taken as unchanged on this token alone: it is compared with a token read later.
    // A write still inside a transaction may yet be rolled back, which would leave the count
    // this token names to somebody else's next write.
    if (m_lastToken.isEmpty() || !m_lastVersion || m_connection.inTransaction())
        return {};
    const QByteArray before = m_lastToken;
    *m_lastVersion += 1;
    m_lastToken = before.left(before.lastIndexOf(':') + 1) + QByteArray::number(*m_lastVersion);
    return {before, m_lastToken};
}

PgResult PgSession::readAgainIfDropped(const QString &statement, const PgParams &params)
{
    return readAgainIfDropped([&] { return m_connection.exec(statement, params); });
}

void PgSession::forgetCounters()
{
    m_counterSeen = false;
    m_keptCounts = false;
}

void PgSession::connectToCreate()
{
    connectAfresh(false);
    m_canWrite = true;
}

void PgSession::connectAfresh(bool readOnly)
{
    close();
    join();
    m_readOnlySession = readOnly;
    m_rowSecurity = false;
}

void PgSession::createdIn(const QString &schema)
{
    m_schema = schema;
    m_creating = true;
    m_open = true;
}

void PgSession::rollbackWrite()
{
    m_creating = false;
    if (m_copying) {
        m_copying = false;
        try {
            m_connection.endCopy("отменено");
        } catch (const DataError &) {
            // The transaction goes either way.
        }
    }
    abandonTransaction();
}

void PgSession::abandonWrite()
{
    m_copying = false;
    m_creating = false;
    abandonTransaction();
}
