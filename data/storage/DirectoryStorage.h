#pragma once

#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class PickList;
class RowBlock;
class RowIndex;

// The eight values of one row in table order; a null QString is a blank value.
using RowValues = std::array<QString, SubscriberRecord::ColumnCount>;
// The same in UTF-8, as rows are appended: a null view is a blank value, an empty one an empty
// text.
using Utf8Row = SubscriberRecord::Utf8Row;

// Everything that talks to a database engine about the subscriber table. The datasets, their
// cursor, states and rules, the pick lists and the search are one piece of code over this; each
// engine (the SQLite file, the PostgreSQL server) implements it once.
//
// Rows are known by an identity of the engine's (SQLite's rowid, the server's identity column)
// whose order is the table's natural order. Every failure throws DataError with a Russian
// sentence where the engine's own text alone would not say what failed, and the engine's text.
class DirectoryStorage
{
public:
    enum class Access
    {
        ReadWrite, // reading only where the engine allows no more
        ReadOnly,  // never writes, whatever is asked
        Append     // for the data tool's appends: refuses at once what it could not write to
    };
    // What create() does about a directory that someone else makes at the same name while the
    // new one is being filled, where the engine finds that out only when it puts the new one in
    // place (the file engine; the server refuses a second table at once).
    enum class IfMadeMeanwhile
    {
        Refuse, // the load fails, and neither directory changes
        AddToIt // the rows go into that one, as had it been there from the start
    };

    virtual ~DirectoryStorage() = default;
    DirectoryStorage(const DirectoryStorage &) = delete;
    DirectoryStorage &operator=(const DirectoryStorage &) = delete;

    // Connects and checks that the table is there with the eight columns. Never creates
    // anything. On failure the storage stays closed; its kind is NotFound only where nothing at
    // all is there (no file), NotDirectory where what is there is no directory (on the server,
    // a database without the table).
    virtual void open(Access access) = 0;
    // Connects read-only without looking at the table, for select() alone: any other
    // statement may read what it likes.
    virtual void openForStatements() = 0;
    virtual void close() = 0;
    // Closes until an open that is expected soon. An engine whose connecting is costly (a
    // server: a new session and its password check) keeps its session for that open, which
    // still checks the table and connects afresh when the session no longer serves; the file
    // is simply closed.
    virtual void pause() { close(); }
    virtual bool isOpen() const = 0;
    // The directory as messages name it (a path; a server and database, never a password).
    virtual QString name() const = 0;
    // Whether anything may be written, as learnt at the opening: false where the engine took
    // the directory read-only (a file it could open for reading only) or this account may write
    // nothing there (no right to add, change or delete rows; a server that takes only reads).
    // A write may still be refused later, and is then told as it fails.
    virtual bool canWrite() const { return true; }
    // Whether rules of the engine's may keep this account from changing or deleting rows it
    // reads, with no error: the write then simply finds no row (the server's row security).
    virtual bool rowRulesLimitWrites() const { return false; }

    // Every row's identity, in natural order.
    virtual void loadIdentities(RowIndex &index) = 0;
    // A search (the rows whose columns equal every condition's text, in natural order) is read
    // a stretch at a time: the count and the first rows first, then the rows after the last one
    // read. Each stretch carries the state of the table it was read in, so that stretches read
    // in the same state are known to join up into one result.
    struct SearchPage
    {
        qint64 total = 0; // searchStart() alone: how many rows the search finds
        std::vector<qint64> ids;
        // The change token of the state the stretch was read in; empty when the engine cannot
        // tell (then no two stretches are known to join up).
        QByteArray state;
    };
    // How many rows the search finds, and the identities of the first limit of them, read in
    // one state.
    virtual SearchPage searchStart(const std::vector<SearchCondition> &conditions, int limit) = 0;
    // The identities of the next limit rows the search finds after the identity after, or from
    // its first row where after is none (all of them when limit is negative), read in one
    // state. Any identity may be after, the smallest included: none is not the same as it.
    virtual SearchPage searchAfter(const std::vector<SearchCondition> &conditions,
                                   std::optional<qint64> after, int limit) = 0;
    // Appends the eight values of each row named, in the order named; a row that no longer
    // exists appends as blank.
    int readRows(const qint64 *ids, int count, RowBlock &rows)
    {
        return readRows(ids, count, {}, rows);
    }
    // The same for the rows a search found, checked against its conditions in the statement
    // that reads them: a row that no longer holds what they ask appends as blank too. Returns
    // how many rows appended as blank.
    virtual int readRows(const qint64 *ids, int count,
                         const std::vector<SearchCondition> &conditions, RowBlock &rows) = 0;
    // The row's values, and each value as edits compare it (the engine's own form); false when
    // there is no such row.
    virtual bool readRow(qint64 id, RowValues &values, RowValues &stored) = 0;

    // The form in which readRow() gives a value that the row holds as this text.
    virtual QString storedFormOfText(const QString &text) const { return text; }

    // Stores a new row; returns its identity.
    virtual qint64 insertRow(const RowValues &values) = 0;
    // Writes the columns whose bit is set in changed, only if the row still holds stored in
    // every column (as readRow gave it). False when it did not, or the row is gone.
    virtual bool updateRow(qint64 id, unsigned changed, const RowValues &values,
                           const RowValues &stored) = 0;
    // Deletes the row only while it still holds the values of row shownRow of shown, compared
    // as the texts shown, byte for byte. False when it did not, or there was no such row.
    virtual bool deleteRow(qint64 id, const RowBlock &shown, int shownRow) = 0;

    // The change tokens just before and just after the last write that changed a row: after is
    // what the table's token reads while that write is the only change since before. Both are
    // empty when the engine cannot tell (another program's commit came close by, or the engine
    // gives no token). An engine may work after out instead of reading it, so a later token
    // read from the table is what confirms it. What was worked out from the table as it stood
    // at before may then be brought up to after from the write's own values, instead of
    // reading the table again.
    struct WriteStamp
    {
        QByteArray before;
        QByteArray after;
    };
    WriteStamp lastWrite() const { return m_lastWrite; }

    // The lowest identity among the rows whose column holds exactly text (byte for byte); none
    // when no row does. One seek where the column is indexed (indexedColumns()), a scan where
    // it is not.
    virtual std::optional<qint64> firstRowHolding(int column, QByteArrayView text) = 0;

    // Runs any other selection statement in the engine's own language, read-only, with the
    // values bound to its parameters in order. Its result must hold the eight columns by name,
    // in table order; other columns are left out. Appends the rows to rows.
    virtual void select(const QString &statement, const QStringList &values, RowBlock &rows) = 0;

    // Fills each list with the distinct non-empty values of its column in order of first
    // occurrence, when the engine does that faster than a walk of the view's rows; false when
    // it does not (then the caller walks the rows). rows are the view's, in its order; an engine
    // may read the table as it is instead, rows added or deleted since the view was read counted.
    virtual bool distinctValues(const RowIndex &rows, const std::vector<int> &columns,
                                std::vector<PickList *> &lists)
    {
        Q_UNUSED(rows);
        Q_UNUSED(columns);
        Q_UNUSED(lists);
        return false;
    }

    // The indexes that serve the search: one for each column the search window searches by,
    // named indexName(). create() makes them with the rows, in the same transaction.
    // addIndexes() makes those missing in a directory made otherwise (a column that already
    // leads a usable index of the administrator's own counts as indexed), calling
    // progress(made, missing) as it goes, and returns how many it made: on the file all in one
    // transaction; on the server each without holding up readers or writers (a build that
    // fails leaves nothing behind, and one left invalid by an earlier failure is made again).
    // Needs open(Access::Append). indexedColumns() gives the searchable columns that lead such
    // an index, in the search window's order.
    virtual int addIndexes(const std::function<void(int made, int missing)> &progress) = 0;
    // Where the engine keeps the number of rows holding each value of the searched columns
    // (the server; create() makes them with the indexes): makes them in a directory that has
    // none, holding writers back meanwhile, never readers. Whether it made them.
    virtual bool addSearchCounts() { return false; }
    virtual std::vector<int> indexedColumns() = 0;
    static QString indexName(int column);

    // A value that moves with every committed change to the table by anyone, this program
    // included. Empty when the engine cannot tell; then nothing may be taken as unchanged.
    virtual QByteArray changeToken() = 0;

    // For the data tool. Makes the directory (the file with its table, or the table on the
    // server) and leaves it open for writing; refuses one that exists. The directory is made
    // inside the transaction that the append which must follow goes on with: only
    // commitAppend() keeps it, and a failed or abandoned load leaves nothing behind. (A new file
    // is filled under a temporary name beside its own and linked into place at the commit,
    // never replacing a file.)
    virtual void create(IfMadeMeanwhile meanwhile) = 0;
    // Appends rows at the end of the table as one transaction: begin, append, then commit or
    // roll back. Nothing is visible to others until the commit.
    virtual void beginAppend() = 0;
    // As beginAppend(), but only into a table that holds no rows: false, with nothing begun,
    // when it holds some. The check is made inside the append's transaction, which from then
    // on keeps everybody else from adding rows until it ends, so that rows another client adds
    // meanwhile are never mixed with the appended ones.
    virtual bool beginAppendIfEmpty() = 0;
    // The views need to live only during the call.
    virtual void appendRow(const Utf8Row &values) = 0;
    void appendRow(const RowValues &values);
    virtual void commitAppend() = 0;
    // After commitAppend(): true when the rows went, as IfMadeMeanwhile::AddToIt asks, into a
    // directory that someone else made meanwhile, so that this load made none.
    virtual bool addedToOneMadeMeanwhile() const { return false; }
    virtual void rollbackAppend() = 0;
    // Reads the whole table in natural order, pageRows rows at a time, as one consistent state.
    // Throws DataError naming the row and the column of a value that is no text (bytes that
    // are no UTF-8, a BLOB, a NUL inside), which no file or server would take back unchanged.
    virtual void readAll(int pageRows, const std::function<void(const RowBlock &rows)> &page) = 0;
    // Reads the rows a search finds (every row where there are no conditions) in natural
    // order, pageRows rows at a time, all in one consistent state: first, where counted is
    // given, how many there are, then the rows. Values that are no text come as the windows
    // show them. On the file the read lock is held until the last page is handed on.
    virtual void readFound(const std::vector<SearchCondition> &conditions, int pageRows,
                           const std::function<void(qint64 rows)> &counted,
                           const std::function<void(const RowBlock &rows)> &page) = 0;

    // For the data tool's sync from a directory service (LDAP): the rows a sync made, each tied
    // to the stable identity of the entry it came from (its key) in a side table beside the
    // subscriber table, syncTableName(). Rows it did not make are never read or written here.
    // All in one transaction that keeps a second sync out (on the file, the write lock; on the
    // server, a lock of the sync's own, so that windows go on reading and posting):
    // beginSync(), then findSynced() for each batch of entries with insertSynced() and
    // updateSynced() as needed, then removeUnseen(), then commitSync() or rollbackAppend().
    // Only insertSynced(), updateSynced() and removeUnseen() with apply write, and only what
    // they are given: a sync that finds nothing to change leaves the directory as it was, its
    // change counter included. After create(), the new directory is kept by commitSync().
    // Each key also keeps syncSignature() of the values the sync last wrote: a row that holds
    // others now was changed by hand (or, on the file, is a new row that took the identity of
    // one deleted), and the sync lets go of it, leaving it as it is.
    struct SyncedRow
    {
        QString key;
        qint64 id = 0;
        RowValues values;
    };
    static QString syncTableName();
    static QString syncSignature(const RowValues &values);
    virtual void beginSync() = 0;
    // The rows made from these keys that the table still holds as the sync wrote them, in the
    // order of keys; the keys count as seen in this sync from now on.
    virtual std::vector<SyncedRow> findSynced(const QStringList &keys) = 0;
    // A new row made from the entry with this key (the side table is made with the first); a
    // row the key led to before is let go.
    virtual qint64 insertSynced(const QString &key, const RowValues &values) = 0;
    // New rows made from entries, keys[i] with rows[i] (no key twice), as insertSynced() makes
    // each in turn; an engine may make them in fewer statements.
    virtual void insertSyncedRows(const QStringList &keys, const std::vector<RowValues> &rows);
    // Writes the columns whose bit is set in changed; values are all eight, as now synced.
    virtual void updateSynced(const QString &key, qint64 id, unsigned changed,
                              const RowValues &values) = 0;
    // The rows made from keys that this sync has not seen and that still hold what the sync
    // wrote, each given to removed; with apply they are deleted, and the keys forgotten.
    // Returns how many rows there are.
    virtual qint64 removeUnseen(bool apply,
                                const std::function<void(const RowValues &values)> &removed) = 0;
    virtual void commitSync() = 0;

protected:
    DirectoryStorage() = default;

    // Set by each engine's writes: see lastWrite().
    WriteStamp m_lastWrite;

    // Where each of the eight columns stands among a statement's result columns, found by name;
    // other columns (an identity, extra columns) are left out. Throws DataError unless the eight
    // are all there, in table order.
    static std::array<int, SubscriberRecord::ColumnCount> recordColumns(const QStringList &names);
    // Whether rows are better read with one range scan than one by one: ascending and close
    // together, as a whole table's rows are, not scattered far apart as a search finds them.
    static bool readAsOneRange(const qint64 *ids, int count);
    // The lowest identity that a read going on after after may find: the smallest of all where
    // after is none, none where nothing can follow (after is the largest). The engines read
    // from it inclusively, so that every identity can be read, the smallest and the largest
    // included.
    static std::optional<qint64> firstAfter(std::optional<qint64> after);
    // Copies a statement's result into rows: its columns named by columnName(0 … columnCount -
    // 1) and mapped with recordColumns(); nextRow() moves to the next result row, false after
    // the last, and value(c) is column c of that row.
    static void appendSelected(int columnCount, const std::function<QString(int)> &columnName,
                               const std::function<bool()> &nextRow,
                               const std::function<QByteArrayView(int)> &value, RowBlock &rows);
    // Fills index from the table's row count and, where there are rows, the lowest and highest
    // identity that bounds() reads: one range when the identities have no gaps, else the list
    // that list() reads in order. table names the table in the engine's words.
    static void fillIdentities(RowIndex &index, const QString &table, qint64 rows,
                               const std::function<std::pair<qint64, qint64>()> &bounds,
                               const std::function<std::vector<qint64>(qint64 rows)> &list);
    // The columns the search window searches by for which wanted(column) holds, in its order.
    static std::vector<int> searchColumnsWhere(const std::function<bool(int column)> &wanted);
    // "INSERT INTO table (columns) VALUES (m1, m2, …)", markers numbered from 1 after sign.
    static QString insertStatement(const QString &table, const QString &columns, QChar markerSign);
};
