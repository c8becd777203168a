#pragma once

#include "core/DataError.h"
#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteStatement.h"
#include "storage/DirectoryStorage.h"

#include <memory>
#include <optional>

class StagedFile;

// The directory as a SQLite file. Rows are known by their rowids; the file is never created by
// opening it, and no lock on it is kept between operations. Appends run in one transaction that
// holds the write lock from its start, so a failed or abandoned load leaves the file as it was.
class SqliteStorage final : public DirectoryStorage
{
public:
    explicit SqliteStorage(QString path);
    ~SqliteStorage() override;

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

    void loadIdentities(RowIndex &index) override;
    SearchPage searchStart(const std::vector<SearchCondition> &conditions, int limit) override;
    SearchPage searchAfter(const std::vector<SearchCondition> &conditions,
                           std::optional<qint64> after, int limit) override;
    using DirectoryStorage::readRows;
    int readRows(const qint64 *ids, int count, const std::vector<SearchCondition> &conditions,
                 RowBlock &rows) override;
    bool readRow(qint64 id, RowValues &values, RowValues &stored) override;
    QString storedFormOfText(const QString &text) const override;
    // The statements a search runs, its values bound as ?1, ?2, … in the conditions' order:
    // the count of the rows it finds, and a stretch of their rowids, those from the rowid bound
    // next on, as many as the number after that (all for -1).
    static QString searchCountStatement(const std::vector<SearchCondition> &conditions);
    static QString searchStatement(const std::vector<SearchCondition> &conditions);
    int addIndexes(const std::function<void(int made, int missing)> &progress) override;
    std::vector<int> indexedColumns() override;
    qint64 insertRow(const RowValues &values) override;
    bool updateRow(qint64 id, unsigned changed, const RowValues &values,
                   const RowValues &stored) override;
    bool deleteRow(qint64 id, const RowBlock &shown, int shownRow) override;
    void select(const QString &statement, const QStringList &values, RowBlock &rows) override;
    bool distinctValues(const RowIndex &rows, const std::vector<int> &columns,
                        std::vector<PickList *> &lists) override;

    QByteArray changeToken() override;
    std::optional<qint64> firstRowHolding(int column, QByteArrayView text) override;

    void create(IfMadeMeanwhile meanwhile) override;
    void beginAppend() override;
    bool beginAppendIfEmpty() override;
    using DirectoryStorage::appendRow;
    void appendRow(const Utf8Row &values) override;
    void commitAppend() override;
    bool addedToOneMadeMeanwhile() const override { return m_addedToOneMadeMeanwhile; }
    void rollbackAppend() override;
    void readAll(int pageRows, const std::function<void(const RowBlock &rows)> &page) override;
    void readFound(const std::vector<SearchCondition> &conditions, int pageRows,
                   const std::function<void(qint64 rows)> &counted,
                   const std::function<void(const RowBlock &rows)> &page) override;

    void beginSync() override;
    std::vector<SyncedRow> findSynced(const QStringList &keys) override;
    qint64 insertSynced(const QString &key, const RowValues &values) override;
    void updateSynced(const QString &key, qint64 id, unsigned changed,
                      const RowValues &values) override;
    qint64 removeUnseen(bool apply,
                        const std::function<void(const RowValues &values)> &removed) override;
    void commitSync() override;

private:
    // Commits the write transaction; a new directory gets its indexes first and is then put
    // in place.
    void finishWrite();
    // Ties the key to the row, as holding these values.
    void linkSynced(const QString &key, qint64 id, const RowValues &values);
    // Finalises the statements a sync prepared.
    void endSyncStatements();
    void checkOpen() const;
    // The token changeToken() gives; sets m_lastCommits where the file counts its commits.
    QByteArray readToken();
    // A stretch of a search's rowids, after the rowid after (from the first where none), limit
    // of them (all for -1), and with counted how many rows it finds: see searchStart().
    void readSearch(const std::vector<SearchCondition> &conditions, bool counted,
                    std::optional<qint64> after, int limit, SearchPage &page);
    // statement, prepared anew unless it was prepared from wanted (its text kept in text).
    SqliteStatement &searchQuery(SqliteStatement &statement, QString &text, const QString &wanted);
    // The file's schema version (which moves with every change to a table's make-up).
    qint64 schemaVersion();
    // Sets m_lastWrite after a write that changed a row, from the token read last before it.
    void stampWrite();
    // Opens the file for the data tool's appends: an existing directory file it may write to.
    void openForAppend();
    // Begins the append's transaction, with the write lock.
    void beginWrite();
    void makeIndex(int column);
    bool startAppend(bool onlyIfEmpty);
    void addToTheFileThatAppeared();
    // The engine's text for a refused write, with what it leaves unsaid.
    DataError writeFailure(const DataError &error) const;
    static void appendRow(const SqliteStatement &statement, int firstColumn, RowBlock &rows);
    // Steps through the statement's rows (the eight columns first), handing them on pageRows
    // at a time; with refuse, a value that is no text fails the read (see readAll()).
    static void readPages(SqliteStatement &statement, int pageRows, bool refuse,
                          const std::function<void(const RowBlock &rows)> &page);
    // Opens a second connection, read-only, to the file this storage has open; false when the
    // file under the name is another one now, or cannot be opened.
    bool openSecondReader(SqliteConnection &reader) const;
    // Reads the lists of each half of the rows on a connection of its own, both in one state
    // of the file; false when that state could not be had, as while another program commits.
    bool readInHalves(SqliteConnection &second, const RowIndex &rows,
                      const std::vector<int> &columns, std::vector<PickList *> &lists);

    QString m_path;
    SqliteConnection m_connection;
    SqliteStatement m_rangeQuery;
    SqliteStatement m_rowQuery;
    SqliteStatement m_listQuery; // the rows of a list of ascending rowids
    SqliteStatement m_append;
    // A sync's statements, prepared once for it.
    SqliteStatement m_syncSeen;
    SqliteStatement m_syncFind;
    SqliteStatement m_syncInsert;
    SqliteStatement m_syncLink;
    // The new file create() fills, until commitAppend() puts it in place.
    std::unique_ptr<StagedFile> m_staged;
    bool m_addIfMadeMeanwhile = false;
    bool m_addedToOneMadeMeanwhile = false;
    bool m_syncTableExists = false; // learnt by beginSync()
    // Asks the file only whether it changed. The engine counts the commits of every connection
    // but the asking one, this program's own included; and it stays open while the storage is
    // closed and opened again, so that it can tell an unchanged file across the reopening.
    SqliteConnection m_watch;
    QByteArray m_openedFile; // identity of the file m_connection opened
    // Paused (see pause()) after an open with this access.
    bool m_paused = false;
    // The schema version when the table was last checked.
    qint64 m_checkedSchema = -1;
    // The search's statements, kept for the next search by the same fields.
    SqliteStatement m_searchCount;
    QString m_searchCountText;
    SqliteStatement m_searchStretch;
    QString m_searchStretchText;
    // The rows of a search read by their rowids and checked against its conditions: a range,
    // and a list.
    SqliteStatement m_foundRange;
    QString m_foundRangeText;
    SqliteStatement m_foundList;
    QString m_foundListText;
    // Whether the file was found to count its commits in its header (a rollback journal).
    std::optional<bool> m_commitsCounted;
    // The access of the last opening, which a paused one keeps.
    Access m_access = Access::ReadOnly;
    QByteArray m_watchedFile; // identity of the file m_watch reads
    quint64 m_watchOpenings = 0;
    // The last token changeToken() gave (empty when it gave none), and the file's count of
    // commits then, where it keeps one.
    QByteArray m_lastToken;
    std::optional<quint32> m_lastCommits;
};
