/*
 * Owns one SQLite handle, opened by open and released by close or the destructor. m_db is set only
 * once an open has succeeded, so a failed one leaves the object closed, with any earlier
 * connection gone too.
 */
#include "SqliteConnection.h"

#include "DataError.h"

#include <sqlite3.h>

SqliteConnection::~SqliteConnection()
{
    close();
}

// Each connection is used by one thread only, so the engine's per-call locking is dropped.
void SqliteConnection::open(const QString &path, Access access)
{
    close();
    const QByteArray file = path.toUtf8();
    sqlite3 *db = nullptr;
    const int mode = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    const int rc = sqlite3_open_v2(file.constData(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString text =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // A failed open can still allocate a handle, which must be released after its message is
        // copied.
        sqlite3_close(db);
        throw DataError(QStringLiteral("%1: %2").arg(path, text));
    }
    m_db = db;
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
}

void SqliteConnection::close()
{
    if (m_db) {
        // Unlike sqlite3_close, this accepts unfinished statements: the engine frees the
        // connection when the last of them is finalized.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void SqliteConnection::execute(const QString &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before sqlite3_free releases the buffer it came from.
        const QString text = QString::fromUtf8(error ? error : sqlite3_errmsg(m_db));
        sqlite3_free(error);
        throw DataError(text, DataError::kindOfEngineCode(sqlite3_extended_errcode(m_db)));
    }
}

QString SqliteConnection::errorMessage() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
}

bool SqliteConnection::isReadOnly() const
{
    return m_db && sqlite3_db_readonly(m_db, "main") == 1;
}
