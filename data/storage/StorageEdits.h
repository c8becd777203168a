#pragma once

#include "storage/RowValues.h"

#include <QByteArray>
#include <QtGlobal>

class RowBlock;

// The windows' edits of one row at a time, each checked against what the row held when it was
// read, so that nobody's change is overwritten unseen. Works in its storage's StorageSession,
// which must be open for writing.
class StorageEdits
{
public:
    virtual ~StorageEdits() = default;
    StorageEdits(const StorageEdits &) = delete;
    StorageEdits &operator=(const StorageEdits &) = delete;

    // Stores a new row; returns its identity.
    virtual qint64 insertRow(const RowValues &values) = 0;
    // Writes the columns whose bit is set in changed, only if the row still holds stored in
    // every column (as StorageReads::readRow() gave it). False when it did not, or the row is
    // gone.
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

protected:
    StorageEdits() = default;

    // Set by each engine's writes: see lastWrite().
    WriteStamp m_lastWrite;
};
