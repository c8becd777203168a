#pragma once

#include "storage/RowValues.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <vector>

// The data tool's sync from a directory service (LDAP): the rows a sync made, each tied to the
// stable identity of the entry it came from (its key) in a side table beside the subscriber
// table, syncTableName(). Rows it did not make are never read or written here. Works in its
// storage's StorageSession, open with Access::Append or made by StorageBulkLoad::create().
//
// All in one transaction that keeps a second sync out (on the file, the write lock; on the
// server, a lock of the sync's own, so that windows go on reading and posting): beginSync(),
// then findSynced() for each batch of entries with insertSynced() and updateSynced() as needed,
// then removeUnseen(), then commitSync() or rollbackSync(). Only insertSynced(), updateSynced()
// and removeUnseen() with apply write, and only what they are given: a sync that finds nothing
// to change leaves the directory as it was, its change counter included. After create(), the
// new directory is kept by commitSync(). Each key also keeps syncSignature() of the values the
// sync last wrote: a row that holds others now was changed by hand (or, on the file, is a new
// row that took the identity of one deleted): findSynced() gives it marked byHand, for the sync to
// decide whether it is still the same person.
class StorageSync
{
public:
    struct SyncedRow
    {
        QString key;
        qint64 id = 0;
        RowValues values;
        // The row no longer holds what the sync last wrote: changed by hand (or, on the file, a
        // new row that took a deleted one's identity).
        bool byHand = false;
    };

    virtual ~StorageSync() = default;
    StorageSync(const StorageSync &) = delete;
    StorageSync &operator=(const StorageSync &) = delete;

    static QString syncTableName();
    static QString syncSignature(const RowValues &values);

    virtual void beginSync() = 0;
    // The rows made from these keys that the table still holds, in the order of keys, those
    // changed since the sync wrote them marked byHand; the keys count as seen in this sync from
    // now on.
    virtual std::vector<SyncedRow> findSynced(const QStringList &keys) = 0;
    // A new row made from the entry with this key (the side table is made with the first); a
    // row the key led to before is let go.
    virtual qint64 insertSynced(const QString &key, const RowValues &values) = 0;
    // New rows made from entries, keys[i] with rows[i] (no key twice), as insertSynced() makes
    // each in turn; an engine may make them in fewer statements.
    virtual void insertSyncedRows(const QStringList &keys, const std::vector<RowValues> &rows);
    // Writes the columns whose bit is set in changed (none: only ties the row, as it stands, to
    // the key again); values are all eight, as now synced.
    virtual void updateSynced(const QString &key, qint64 id, unsigned changed,
                              const RowValues &values) = 0;
    // The rows made from keys that this sync has not seen and that still hold what the sync
    // wrote, each given to removed; with apply they are deleted, and the keys forgotten.
    // Returns how many rows there are.
    virtual qint64 removeUnseen(bool apply,
                                const std::function<void(const RowValues &values)> &removed) = 0;
    virtual void commitSync() = 0;
    // Ends the sync's transaction, keeping nothing of it (a directory create() made included).
    virtual void rollbackSync() = 0;

protected:
    StorageSync() = default;
};
