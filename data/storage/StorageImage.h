#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <vector>

class RowBlock;
class SideTable;

// The whole directory as backup, restore and copy carry it: every row with its identity, the
// rows of each side table (SideTable::all()), the history of changes (StorageHistory), and on
// the server the rights given on the tool's tables. Works in its storage's StorageSession: open (ReadOnly to read) for reading; writing
// opens or makes the directory itself.
//
// Identities are kept: a side table's "ID" goes on naming the same row.
//
// The history is part of the directory: the entries go with the rows they describe, numbers and
// times kept, and a directory written whole records no entry for each row written. Its entries
// travel in historyColumns(), which both engines read and write; a column one engine lacks
// travels blank (see writeHistory()). It is carried beside the side tables rather than as one of
// them, because its table differs per engine and because the target does more than copy it: it
// moves the entries' positions in step with its own and ends them with a mark (see commitImage()).
class StorageImage
{
public:
    // A right given on one of the tool's tables (or one column of it) to a role, as the
    // server's catalogue holds it; grantee "PUBLIC" is everybody.
    struct Grant
    {
        QString table;
        QString column; // empty for the whole table
        QString grantee;
        QString privilege; // SELECT, INSERT, …
        bool grantable = false;
    };
    using RowsPage = std::function<void(const std::vector<qint64> &ids, const RowBlock &rows)>;
    using SidePage = std::function<void(const SideTable &table, const RowBlock &rows)>;
    using HistoryPage = std::function<void(const RowBlock &entries)>;

    enum class Into
    {
        New,    // refuses a directory that exists
        Empty,  // makes it where missing; false from beginImage() where it holds rows
        Replace // makes it where missing; its rows and side tables are replaced
    };

    virtual ~StorageImage() = default;
    StorageImage(const StorageImage &) = delete;
    StorageImage &operator=(const StorageImage &) = delete;

    // Reads one state of the directory: its rows in natural order, pageRows at a time, then
    // each side table that is there, then the history's entries, oldest first, where it has a
    // history table, then the rights on the tool's tables (none on the file, where the record of
    // a server's rights a restored backup carries is read). A value of the table that is no text
    // is refused as StorageBulkLoad::readAll() refuses it.
    virtual void readImage(int pageRows, const RowsPage &rows, const SidePage &side,
                           const HistoryPage &history, std::vector<Grant> &grants) = 0;

    // Begins the one transaction that writes the whole directory; false, with nothing begun,
    // where Into::Empty finds rows. On the server, refuses an account that does not own the
    // table: the objects it makes would not be the owner's.
    virtual bool beginImage(Into into) = 0;
    // Rows with their identities, ascending and above any written before. A value the table
    // cannot hold is refused (DataError::Kind::Refused) naming its column; rowsWritten() rows
    // went in before it.
    qint64 rowsWritten() const { return m_rowsWritten; }
    virtual void writeRows(const std::vector<qint64> &ids, const RowBlock &rows) = 0;
    // Rows of a side table, in its columns' order, after every row of the table.
    virtual void writeSideRows(const SideTable &table, const RowBlock &rows) = 0;
    // Entries of the history in historyColumns(), oldest first, after the side tables; in place
    // of those the directory had. The file keeps no counter value, account nor application: they
    // are left out there, and come blank onto the server from a file. A mark's position is a
    // counter value on the server and an entry number on the file: one that crosses engines
    // names no position on the server, and its own entry on the file (it still marks where the
    // history was incomplete, and the mark the commit adds is later than it anyway).
    virtual void writeHistory(const RowBlock &entries) = 0;
    // Gives the rights again (on the file: keeps their record). Returns a sentence for each
    // one left out, its role missing.
    virtual QStringList applyGrants(const std::vector<Grant> &grants) = 0;
    // Ends the writing: the counts made again, the change counter moved once, all kept at once.
    // The history records no entry for the rows written. A directory that was there ends its
    // history with one mark, Restored, past every position it or the entries written had, so
    // that whoever followed the history from before learns it is not complete across this
    // (StorageHistory::completeAfter()); a directory made here begins its history with the Start
    // mark after the entries written.
    virtual void commitImage() = 0;
    virtual void rollbackImage() = 0;

    // Where the directory is a file: copies it whole, as it stood at one moment, into a new
    // file at that path with the engine's online backup, while others go on writing to it.
    // False, doing nothing, where the engine has no such copy (the server).
    virtual bool copyWholeFile(const QString &newFile)
    {
        Q_UNUSED(newFile);
        return false;
    }

    // The record of a server's rights in a file: a table of the columns of Grant.
    static QString grantsTableName();
    // The history's columns as an image carries them: entry, at (UTC, ISO 8601 to the
    // millisecond), kind, row, version, account, application, then old_ and new_ of each of the
    // eight columns.
    static const QStringList &historyColumns();
    // Their places.
    enum HistoryColumn
    {
        HistoryEntry,
        HistoryAt,
        HistoryKind,
        HistoryRow,
        HistoryVersion,
        HistoryAccount,
        HistoryApplication,
        HistoryOld
    };

protected:
    StorageImage() = default;

    qint64 m_rowsWritten = 0; // by writeRows() since beginImage()
};
