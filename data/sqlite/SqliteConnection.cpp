#include "sqlite/SqliteConnection.h"

#include "core/DataError.h"
#include "sqlite/SqliteError.h"
#include "sqlite/SqliteHistory.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// The engine calls the progress handler every so many instructions of a running statement.
constexpr int ProgressInstructions = 1000;

std::atomic<int> statementLimitMs{SqliteConnection::StatementLimitMs};

// When the call into the engine that runs on this thread now began; none outside such calls.
thread_local std::optional<Clock::time_point> callStarted;

} // namespace

SqliteConnection::BoundedCall::BoundedCall()
{
    callStarted = Clock::now();
}

SqliteConnection::BoundedCall::~BoundedCall()
{
    callStarted.reset();
}

SqliteConnection::SqliteConnection() = default;

SqliteConnection::~SqliteConnection()
{
    close();
}

void SqliteConnection::setStatementLimit(int ms)
{
    statementLimitMs = ms;
}

int SqliteConnection::statementLimit()
{
    return statementLimitMs;
}

int SqliteConnection::progress(void *)
{
    // Non-zero ends the statement with SQLITE_INTERRUPT.
    return callStarted &&
                   Clock::now() - *callStarted > std::chrono::milliseconds(statementLimitMs.load())
               ? 1
               : 0;
}

QByteArray SqliteConnection::fileName(const QString &path)
{
    const QByteArray name = path.toUtf8();
    // "./" keeps a relative name a name; an absolute one never begins with "file:".
    return name.startsWith("file:") ? "./" + name : name;
}

// Each connection is used by one thread only, so the engine's per-call locking is dropped.
void SqliteConnection::open(const QString &path, Access access)
{
    const int mode = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    openAs(path, fileName(path), mode);
    // A file in write-ahead-log mode is read through a "-shm" file beside it, which the engine
    // makes on the first read: on read-only media, or in a folder the user may not write, it
    // cannot, and even reading fails. With no log beside the file (nobody is writing it), the
    // file alone holds every row, and is read as it stands, read-only.
    if (!isWriteAheadLog(path) || canRead() || QFileInfo::exists(path + QLatin1String("-wal")))
        return;
    const QByteArray uri =
        "file:" + QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/") +
        "?mode=ro&immutable=1";
    openAs(path, uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

bool SqliteConnection::isWriteAheadLog(const QString &path)
{
    // Bytes 18 and 19 of the header, the file format's write and read versions: 2 for the log.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header[18] == 2 && header[19] == 2;
}

bool SqliteConnection::canRead() const
{
    return sqlite3_exec(m_db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
}

void SqliteConnection::openAs(const QString &path, const QByteArray &file, int mode)
{
    close();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(file.constData(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        const QString text =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        throw SqliteError::fromCode(code, text).reworded(QStringLiteral("%1: %2").arg(path, text));
    }
    m_db = db;
    try {
        configure();
    } catch (const DataError &) {
        close();
        throw;
    }
}

// A directory file comes from outside, so nothing its schema holds runs with trust, as the
// engine's own advice for such files says: no writing to the schema by hand, no functions
// with side effects called from views or indexes, no triggers fired by this program's writes,
// and no statement that runs for ever.
void SqliteConnection::configure()
{
    sqlite3_extended_result_codes(m_db, 1);
    const auto set = [this](int option, int value) {
        int now = -1;
        if (sqlite3_db_config(m_db, option, value, &now) != SQLITE_OK || now != value)
            throw DataError(QStringLiteral("Не удалось закрыть файлу справочника доступ к "
                                           "опасным действиям (%1)")
                                .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    };
    set(SQLITE_DBCONFIG_DEFENSIVE, 1);
    set(SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
    set(SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
    sqlite3_progress_handler(m_db, ProgressInstructions, &SqliteConnection::progress, nullptr);
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
}

void SqliteConnection::fireHistoryTriggers(bool fire)
{
    if (!m_db || fire == m_triggers)
        return;
    // The authorizer is asked as each statement is compiled, triggers included; changing the
    // setting makes the statements compiled before it compile again.
    sqlite3_set_authorizer(m_db, fire ? &SqliteConnection::authorize : nullptr, nullptr);
    int now = -1;
    if (sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, fire ? 1 : 0, &now) != SQLITE_OK ||
        now != (fire ? 1 : 0)) {
        sqlite3_set_authorizer(m_db, nullptr, nullptr);
        throw DataError(QStringLiteral("Не удалось включить запись истории изменений (%1)")
                            .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    m_triggers = fire;
}

int SqliteConnection::authorize(void *, int action, const char *first, const char *,
                                const char *, const char *trigger)
{
    if (!trigger)
        return SQLITE_OK; // the program's own statement
    const QString name = QString::fromUtf8(trigger);
    if (!SqliteHistory::triggerNames().contains(name))
        return SQLITE_DENY;
    switch (action) {
    case SQLITE_INSERT:
        return first && QString::fromUtf8(first) == StorageHistory::tableName() ? SQLITE_OK
                                                                                : SQLITE_DENY;
    case SQLITE_READ:
    case SQLITE_FUNCTION:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

void SqliteConnection::close()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_triggers = false;
    }
}

void SqliteConnection::execute(const QString &sql)
{
    char *error = nullptr;
    const BoundedCall bounded;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString text = QString::fromUtf8(error ? error : sqlite3_errmsg(m_db));
        sqlite3_free(error);
        throw SqliteError::fromCode(sqlite3_extended_errcode(m_db), text);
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
