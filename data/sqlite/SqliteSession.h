#pragma once

#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteStatement.h"
#include "storage/StorageEdits.h"
#include "storage/StorageSession.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DataError;
class StagedFile;

// The session with the directory as a SQLite file, which every role of a SqliteStorage works
// in: the connection, the statements that read rows by their rowids (prepared with the opening,
// so that a reader's pause keeps them), the new file create() fills, and the watch on the file's
// commits that the change token reads. The file is never created by opening it, and no lock on
// it is kept between operations.
class SqliteSession final : public StorageSession
{
public:
    explicit SqliteSession(QString path);
    ~SqliteSession() override;

    void open(Access access) override;
    void openForStatements() override;
    void close() override;
    // Keeps the connection, its statements and the engine's cache of the file's pages for the
    // next open, which checks that the name still leads to the same file and its table; no
    // lock is held meanwhile.
    void pause() override;
    bool isOpen() const override { return m_connection.isOpen() && !m_paused; }
    QString name() const override { return m_path; }
    // False where the engine opened the file for reading only: a write-protected file, or a
    // log-mode file read as it stands because its folder takes no files.
    bool canWrite() const override { return isOpen() && !m_connection.isReadOnly(); }
    QByteArray changeToken() override;

    const QString &path() const { return m_path; }
    SqliteConnection &connection() { return m_connection; }
    // The file m_connection opened (device and inode).
    const QByteArray &openedFile() const { return m_openedFile; }
    // The rows of a range of rowids, the row of one, and the rows of a list of ascending ones.
    SqliteStatement &rangeQuery() { return m_rangeQuery; }
    SqliteStatement &rowQuery() { return m_rowQuery; }
    SqliteStatement &listQuery() { return m_listQuery; }
    // Each role's statements of its own, finalised before the connection closes.
    void whenClosing(std::function<void()> release);

    void checkOpen() const;
    // The engine's text for a refused write, with what it leaves unsaid.
    DataError writeFailure(const DataError &error) const;
    // Begins a write transaction, with the write lock.
    void beginWrite();
    // Rolls back the write transaction under way, if any.
    void rollbackWrite();

    // The token changeToken() gives, without making it the last look that a write is told
    // against; the file's count of commits at the last look, where it keeps one.
    QByteArray readToken();
    std::optional<quint32> lastCommits() const { return m_lastCommits; }
    void setLastCommits(std::optional<quint32> commits) { m_lastCommits = commits; }
    // The stamp of a write that changed a row, from the token read last before it; empty
    // where it cannot be told.
    StorageEdits::WriteStamp stampWrite();

    // The new file create() fills, until the commit puts it in place; none otherwise.
    StagedFile *staged() const { return m_staged.get(); }
    void setStaged(std::unique_ptr<StagedFile> staged);

private:
    // Opens the file for the data tool's appends: an existing directory file it may write to.
    void openForAppend();
    // The file's schema version (which moves with every change to a table's make-up).
    qint64 schemaVersion();

    QString m_path;
    SqliteConnection m_connection;
    SqliteStatement m_rangeQuery;
    SqliteStatement m_rowQuery;
    SqliteStatement m_listQuery;
    std::vector<std::function<void()>> m_releases;
    std::unique_ptr<StagedFile> m_staged;
    // Asks the file only whether it changed. The engine counts the commits of every connection
    // but the asking one, this program's own included; and it stays open while the storage is
    // closed and opened again, so that it can tell an unchanged file across the reopening.
    SqliteConnection m_watch;
    QByteArray m_openedFile; // identity of the file m_connection opened
    // Paused (see pause()) after an open with this access.
    bool m_paused = false;
    // The schema version when the table was last checked.
    qint64 m_checkedSchema = -1;
    // The access of the last opening, which a paused one keeps.
    Access m_access = Access::ReadOnly;
    QByteArray m_watchedFile; // identity of the file m_watch reads
    quint64 m_watchOpenings = 0;
    // The last token changeToken() gave (empty when it gave none), and the file's count of
    // commits then, where it keeps one.
    QByteArray m_lastToken;
    std::optional<quint32> m_lastCommits;
};
