/*
 * Wraps one prepared SQLite statement from compiling through binding, stepping and reading columns
 * to reset. The object owns its handle, which moves pass on and the destructor finalises. Engine
 * errors from preparing, binding and stepping are thrown with the connection's message. Bindings
 * outlive a reset, so a statement can be rebound and run again, but it must be reset before the
 * next bind. Views from utf8() and value() point into the engine's memory and hold only until the
 * next step, reset or conversion of that column.
 */
#include "sqlite/SqliteStatement.h"

#include "core/DataError.h"
#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteError.h"

#include <sqlite3.h>

#include <utility>

// Compiles only the first statement in the text; whatever follows it is ignored, as no tail
// pointer is asked for.
SqliteStatement::SqliteStatement(sqlite3 *db, const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK) {
        // A failed prepare leaves the handle null and finalising null does nothing, so the error
        // read below is still that of the prepare.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw SqliteError::fromCode(sqlite3_extended_errcode(db),
                                    QString::fromUtf8(sqlite3_errmsg(db)));
    }
    if (!m_stmt) // only white space or a comment
        throw DataError(QStringLiteral("Пустой запрос"));
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
{}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    // Without this test a self-move would finalise the handle and then store it again, dangling.
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

void SqliteStatement::fail() const
{
    sqlite3 *db = sqlite3_db_handle(m_stmt);
    throw SqliteError::fromCode(sqlite3_extended_errcode(db),
                                QString::fromUtf8(sqlite3_errmsg(db)));
}

void SqliteStatement::bind(int index, const QString &value)
{
    int rc;
    if (value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        const QByteArray utf8 = value.toUtf8();
        // The engine must take its own copy, as utf8 is gone at the end of this block.
        rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail();
}

void SqliteStatement::bindUtf8(int index, QByteArrayView bytes, bool null)
{
    // A non-null pointer even for no bytes: the engine binds a null pointer as NULL.
    static const char empty = 0;
    const int rc = null ? sqlite3_bind_null(m_stmt, index)
                        : sqlite3_bind_text(m_stmt, index, bytes.isEmpty() ? &empty : bytes.data(),
                                            int(bytes.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        fail();
}

void SqliteStatement::bindUnowned(int index, QByteArrayView value)
{
    // Tells NULL from empty by the view's pointer, the same convention that value() returns.
    const int rc = value.isNull() ? sqlite3_bind_null(m_stmt, index)
                                  : sqlite3_bind_text(m_stmt, index, value.data(),
                                                      int(value.size()), SQLITE_STATIC);
    if (rc != SQLITE_OK)
        fail();
}

void SqliteStatement::bind(int index, qint64 value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        fail();
}

int SqliteStatement::parameterCount() const
{
    return sqlite3_bind_parameter_count(m_stmt);
}

bool SqliteStatement::step()
{
    int rc = SQLITE_OK;
    {
        // The guard's scope ends with the engine call, before the result is looked at.
        const SqliteConnection::BoundedCall bounded;
        rc = sqlite3_step(m_stmt);
    }
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Keep the message before reset() can replace it.
    sqlite3 *db = sqlite3_db_handle(m_stmt);
    const DataError error =
        SqliteError::fromCode(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_reset(m_stmt);
    throw error;
}

// Any rows are stepped over unread. If step() throws, it has already reset the statement.
void SqliteStatement::run()
{
    while (step()) {
    }
    sqlite3_reset(m_stmt);
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString SqliteStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int SqliteStatement::type(int column) const
{
    return sqlite3_column_type(m_stmt, column);
}

qint64 SqliteStatement::int64(int column) const
{
    // NULL reads as 0 here; where that matters, ask isNull() first.
    return sqlite3_column_int64(m_stmt, column);
}

QByteArrayView SqliteStatement::utf8(int column) const
{
    // The text is asked for before its length, because this call may convert the value and the
    // length must be that of the UTF-8 form.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return data ? QByteArrayView(data, sqlite3_column_bytes(m_stmt, column)) : QByteArrayView();
}

QByteArrayView SqliteStatement::value(int column) const
{
    // Asked before utf8(), since the type is undefined once a value has been converted.
    if (isNull(column))
        return {};
    const QByteArrayView bytes = utf8(column);
    return bytes.isEmpty() ? QByteArrayView("", 0) : bytes;
}

QString SqliteStatement::text(int column) const
{
    if (isNull(column))
        return {};
    const QByteArrayView bytes = utf8(column);
    if (bytes.isEmpty())
        return QLatin1String(""); // empty but not null
    return QString::fromUtf8(bytes);
}
