#include "sqlite/SqliteSession.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "files/RegularFile.h"
#include "files/StagedFile.h"
#include "sqlite/SqliteFile.h"
#include "sqlite/SqliteSql.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

using namespace SqliteSql;

SqliteSession::SqliteSession(QString path) : m_path(std::move(path)) {}

SqliteSession::~SqliteSession()
{
    // The roles' statements went with them.
    m_releases.clear();
    close();
    m_watch.close();
}

void SqliteSession::open(Access access)
{
    if (m_paused && access == m_access && !m_openedFile.isEmpty() &&
        fileIdentity(m_path) == m_openedFile) {
        // The file pause() kept open is still the one under the name. Anything amiss is left
        // to a new opening below, which tells it as opening always has.
        try {
            // The table was checked at the opening; while the schema is the same, it still is.
            const qint64 schema = schemaVersion();
            if (schema != m_checkedSchema)
                m_connection.fireHistoryTriggers(
                    SqliteFile::checkTable(m_connection.handle(), m_path));
            m_checkedSchema = schema;
            m_paused = false;
            return;
        } catch (const DataError &) {
        }
    }
    close();
    m_access = access;
    if (access == Access::Append) {
        openForAppend();
        return;
    }
    SqliteFile::checkReadable(m_path);
    try {
        m_connection.open(m_path, access == Access::ReadOnly ? SqliteConnection::Access::ReadOnly
                                                             : SqliteConnection::Access::ReadWrite);
        m_openedFile = fileIdentity(m_path);
        sqlite3 *db = m_connection.handle();
        m_connection.fireHistoryTriggers(SqliteFile::checkTable(db, m_path));
        m_checkedSchema = schemaVersion();
        // A table without rowids cannot be walked by identity; the engine's text says so.
        SqliteStatement probe(db, QStringLiteral("SELECT rowid FROM %1 WHERE 0").arg(table()));
        const QString columns = SubscriberRecord::columnList();
        m_rangeQuery = SqliteStatement(
            db,
            QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid")
                .arg(columns, table()));
        m_rowQuery = SqliteStatement(
            db, QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1").arg(columns, table()));
        m_listQuery = SqliteStatement(
            db, QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid IN (SELECT value FROM "
                               "json_each(?1)) ORDER BY rowid")
                    .arg(columns, table()));
    } catch (const DataError &error) {
        close();
        throw SqliteFile::openFailure(m_path, error);
    }
}

void SqliteSession::openForAppend()
{
    RegularFile::check(m_path);
    if (!exists(m_path))
        throw DataError(QStringLiteral("Файл «%1» не найден").arg(m_path),
                        DataError::Kind::NotFound);
    try {
        SqliteFile::checkReadable(m_path);
        m_connection.open(m_path);
        if (m_connection.isReadOnly())
            throw DataError(QStringLiteral("Файл «%1» доступен только для чтения").arg(m_path),
                            DataError::Kind::ReadOnly);
        m_connection.fireHistoryTriggers(SqliteFile::checkTable(m_connection.handle(), m_path));
    } catch (const DataError &) {
        close();
        throw;
    }
}

void SqliteSession::openForStatements()
{
    close();
    SqliteFile::checkReadable(m_path);
    try {
        m_connection.open(m_path, SqliteConnection::Access::ReadOnly);
    } catch (const DataError &error) {
        close();
        throw SqliteFile::openFailure(m_path, error);
    }
}

qint64 SqliteSession::schemaVersion()
{
    SqliteStatement version(m_connection.handle(), QStringLiteral("PRAGMA schema_version"));
    return version.step() ? version.int64(0) : -1;
}

void SqliteSession::pause()
{
    // Only a reader between its reads is kept (not one opened for statements alone, which
    // prepared none of its own): anything written or half-written is closed.
    if (!isOpen() || m_access == Access::Append || m_staged || !m_rangeQuery.isValid() ||
        !sqlite3_get_autocommit(m_connection.handle())) {
        close();
        return;
    }
    m_paused = true;
}

void SqliteSession::close()
{
    m_paused = false;
    for (const auto &release : m_releases)
        release();
    m_rangeQuery = {};
    m_rowQuery = {};
    m_listQuery = {};
    rollbackWrite();
    m_connection.close();
    // Only the temporary file goes, under its lock; the name the user gave is never removed.
    m_staged.reset();
}

void SqliteSession::checkOpen() const
{
    if (!m_connection.isOpen())
        throw DataError(QStringLiteral("Справочник «%1» не открыт").arg(m_path),
                        DataError::Kind::Unavailable);
}

DataError SqliteSession::writeFailure(const DataError &error) const
{
    // When the engine cannot make its journal beside a file it has open, it says only
    // "unable to open database file", which misleads: say what is wrong.
    if ((error.engineCode() & 0xff) != SQLITE_CANTOPEN)
        return error;
    return DataError(
        QStringLiteral("в папке «%1» нельзя создать файл журнала, она защищена от "
                       "записи; попросите права на запись в эту папку у "
                       "администратора (%2)")
            .arg(QDir::toNativeSeparators(QFileInfo(m_path).absolutePath()), error.engineText()),
        DataError::Kind::ReadOnly);
}

QByteArray SqliteSession::changeToken()
{
    m_lastCommits.reset();
    m_lastToken = readToken();
    return m_lastToken;
}

QByteArray SqliteSession::readToken()
{
    if (!isOpen())
        return {};
    // Another file put in place of the one this storage reads cannot be watched.
    const QByteArray file = fileIdentity(m_path);
    if (file.isEmpty() || file != m_openedFile)
        return {};
    try {
        if (!m_watch.isOpen() || m_watchedFile != file) {
            m_watch.open(m_path, SqliteConnection::Access::ReadOnly);
            m_watchedFile = file;
            ++m_watchOpenings;
        }
        const QByteArray opening = "sqlite:" + QByteArray::number(m_watchOpenings) + ':';
        // A file kept with a rollback journal counts its commits in its header, one for each;
        // the count is read under the read lock, so that no commit is half made meanwhile.
        // (With a write-ahead log the header is not kept up to date: the engine's own data
        // version tells that the file changed, not how often.)
        {
            m_watch.execute(QStringLiteral("BEGIN"));
            std::optional<quint32> counted;
            try {
                takeSnapshot(m_watch);
                counted = commitCounter(m_watch.handle());
            } catch (const DataError &) {
                m_watch.execute(QStringLiteral("ROLLBACK"));
                throw;
            }
            m_watch.execute(QStringLiteral("COMMIT"));
            if (counted) {
                m_lastCommits = counted;
                return opening + 'c' + QByteArray::number(*counted);
            }
        }
        SqliteStatement version(m_watch.handle(), QStringLiteral("PRAGMA data_version"));
        if (!version.step())
            return {};
        return opening + QByteArray::number(version.int64(0));
    } catch (const DataError &) {
        m_watch.close();
        return {};
    }
}

StorageEdits::WriteStamp SqliteSession::stampWrite()
{
    const QByteArray before = m_lastToken;
    const std::optional<quint32> commitsBefore = m_lastCommits;
    const QByteArray after = changeToken();
    // One commit more than at the last look: this write's own, and nobody else's.
    if (!before.isEmpty() && commitsBefore && m_lastCommits &&
        *m_lastCommits == quint32(*commitsBefore + 1))
        return {before, after};
    return {};
}

void SqliteSession::beginWrite()
{
    try {
        // Take the write lock now, so that a directory in use fails before any work is done;
        // it keeps every other writer out until the transaction ends.
        m_connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("%1: %2").arg(m_path, error.message()));
    }
}

void SqliteSession::rollbackWrite()
{
    if (!m_connection.isOpen() || sqlite3_get_autocommit(m_connection.handle()))
        return;
    try {
        m_connection.execute(QStringLiteral("ROLLBACK"));
    } catch (const DataError &) {
        // The engine rolls back on its own when the connection closes.
    }
}

void SqliteSession::whenClosing(std::function<void()> release)
{
    m_releases.push_back(std::move(release));
}

void SqliteSession::setStaged(std::unique_ptr<StagedFile> staged)
{
    m_staged = std::move(staged);
}
