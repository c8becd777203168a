#pragma once

#include "storage/RowValues.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// The directory's history of changes: a side table beside the subscriber table, tableName(),
// filled by triggers kept in the database itself, so that every client's writes are recorded
// (this program, the data tool, the sync, psql, the sqlite3 shell) and nobody's can slip by.
// Works in its storage's StorageSession, open with Access::Append.
//
// Each entry has a number that only grows, its time, its kind, the row's identity, the eight
// values before and after (blank where there is no such side), and on the server the account
// (session_user) and the application (application_name) that wrote it. A statement that
// changed nothing records nothing on the file; on the server it records one entry of kind Empty
// (no row, no values), which readers of the history pass over (see positions below).
//
// Positions, for whoever keeps something up to date from the history (the search window's
// pick lists, say): position() is where the history stands now, entries after a position are
// read in order with readAfter(), and completeAfter() tells whether they are all the changes
// made since that position.
// - On the server a position is the directory's change counter ("RedEzo_version", the number
//   in StorageSession::changeToken()). Each entry holds the counter's value after the statement
//   that wrote it: the history's triggers fire after the counter's, and the counter's row lock
//   keeps writers in turn, so entries come in the order of their commits. Every statement moves
//   the counter by one and leaves at least one entry with that value (an Empty one where it
//   changed nothing), so a value missing from the history means a write that went past it (its
//   triggers disabled while the counter's fired).
// - On the file the triggers cannot read the file's count of commits, so a position is an
//   entry number: writers to the file take turns under its write lock, so numbers are in the
//   order of commits. A history table dropped by hand and made again numbers from 1 again;
//   a reader that must survive that keeps the time of the latest Start mark with its position.
// - A mark entry (Start where the history begins, Pruned where pruning stopped, Restored where
//   the whole directory was put back from a backup, the history with it) holds in row
//   the position up to which changes are not (or no longer) in the history: the history is
//   complete after a position only from the latest mark's on. The triggers must be there (and
//   on the server enabled) for the history to be complete at all.
class StorageHistory
{
public:
    enum class Kind
    {
        Insert,
        Update,
        Delete,
        Truncate, // the server's TRUNCATE: every row went, one by one unrecorded
        Empty,    // a statement on the server that changed no row
        Start,    // the history begins here
        Pruned,   // older entries were deleted here
        Restored  // the directory was written whole here (restore, copy): its rows unrecorded
    };

    struct Entry
    {
        qint64 number = 0;
        QDateTime time;
        Kind kind = Kind::Empty;
        qint64 row = 0; // for a mark, the position up to which the history holds nothing
        RowValues before;
        RowValues after;
        QString account;     // the server's session_user; empty on the file
        QString application; // the server's application_name; empty on the file
    };

    virtual ~StorageHistory() = default;
    StorageHistory(const StorageHistory &) = delete;
    StorageHistory &operator=(const StorageHistory &) = delete;

    static QString tableName();
    // The kind as the table stores it ("insert", "update", …), and back; none for a word that
    // is no kind.
    static QString kindName(Kind kind);
    static std::optional<Kind> kindNamed(const QString &name);

    // Whether the directory has its history (the table and its triggers).
    virtual bool hasHistory() = 0;
    // Makes the history in a directory that has none, holding writers back meanwhile, never
    // readers; on the server only the table's owner can. Whether it made it.
    virtual bool addHistory() = 0;
    // Every entry from since on (all where since is not valid), oldest first.
    virtual void read(const QDateTime &since, const std::function<void(const Entry &)> &entry) = 0;
    // See positions above.
    virtual qint64 position() = 0;
    virtual void readAfter(qint64 position, const std::function<void(const Entry &)> &entry) = 0;
    virtual bool completeAfter(qint64 position) = 0;
    // Undoes one entry in one transaction, which the triggers record in turn: a deleted row is
    // put back under its identity, a change's earlier values are written back, an added row is
    // deleted. Refused with DataError::Kind::ChangedByOther, changing nothing, where the row now
    // holds other values than the entry left (or, for a delete, its identity is taken again).
    // Returns the entry undone.
    virtual Entry undo(qint64 number) = 0;
    // Deletes the entries older than before and marks how far it went. How many it deleted.
    virtual qint64 prune(const QDateTime &before) = 0;

protected:
    StorageHistory() = default;
};
