#pragma once

#include "Dataset.h"
#include "RowBlock.h"
#include "RowIndex.h"
#include "RowPages.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"
#include "SubscriberRecord.h"

#include <array>
#include <vector>

// The whole subscriber table, editable. The cursor keeps only the rows' identities (rowids)
// and reads their texts a page at a time, so opening, moving and showing a screenful cost the
// same on a table of any size, and walking the table keeps a bounded number of rows in memory.
//
// Rows come in the table's natural order, which is rowid order. A new row is shown where it
// was inserted until the view is read again (refresh or reopen); in the file it takes the next
// free rowid, so on the next reading it stands at the end of the table.
class TableDataset final : public Dataset
{
    Q_OBJECT

public:
    explicit TableDataset(QObject *parent = nullptr);
    ~TableDataset() override;

    // The database file; a relative name is found in the working directory.
    void setFileName(const QString &fileName) { m_fileName = fileName; }
    QString fileName() const { return m_fileName; }

    bool canModify() const override { return true; }
    int rowCount() const override { return m_index.count() + (m_inserting ? 1 : 0); }
    int recordCount() const override { return m_index.count(); }

    void insert() override;
    void append() override;
    void edit() override;
    void setFieldText(int column, const QString &text) override;
    void post() override;
    void cancel() override;
    void remove() override;
    void refresh() override;
    bool isModified() const override { return m_modified != 0; }

    // A value that moves with every change to the rows this view shows: a write to the file by
    // anyone, this program included, or a reading of the view that found other rows. Empty when
    // it cannot be told, and then nothing may be taken as unchanged.
    QByteArray changeToken();

protected:
    void doOpen() override;
    void doClose() override;
    int leaveRow(int targetRow) override;
    bool isNullAt(int row, int column) const override;
    QByteArrayView utf8At(int row, int column) const override;
    QString textAt(int row, int column) const override;

private:
    void checkSchema();
    void loadIndex();
    void beginInsert(int row);
    // Index position of a view row other than the one being inserted.
    int indexRow(int row) const { return m_inserting && row > m_insertRow ? row - 1 : row; }
    bool isBufferRow(int row) const { return isEditing() && row == position(); }
    // Reads the row with that rowid into values, and each value's stored form (type and bytes)
    // into stored; false when the row no longer exists.
    bool readRow(qint64 rowid, std::array<QString, SubscriberRecord::ColumnCount> &values,
                 std::array<QString, SubscriberRecord::ColumnCount> &stored);
    qint64 insertRow(const std::array<QString, SubscriberRecord::ColumnCount> &values);
    void updateRow(qint64 rowid);
    void leaveEditing();
    // Puts the cursor, without a notification, on the row now at that place or the last one.
    void placeCursorNear(int row);

    QString m_fileName = SubscriberRecord::fileName();
    SqliteConnection m_connection;
    // Asks the file only whether it changed. The engine counts the commits of every connection
    // but the asking one, this dataset's own included; and it stays open while the view is
    // closed and opened again, so that it can tell an unchanged file across the reopening.
    SqliteConnection m_watch;
    QByteArray m_openedFile;  // identity of the file m_connection opened
    QByteArray m_watchedFile; // identity of the file m_watch reads
    quint64 m_watchOpenings = 0;
    RowIndex m_index;
    mutable RowPages m_pages;

    bool m_inserting = false;
    int m_insertRow = 0;
    std::array<QString, SubscriberRecord::ColumnCount> m_buffer;
    // The stored forms of the row's values when editing began, to detect another's change.
    std::array<QString, SubscriberRecord::ColumnCount> m_original;
    unsigned m_modified = 0; // one bit per changed column
    // The row was deleted by someone else while being edited; posting again stores it anew.
    bool m_storeAsNew = false;
    mutable std::array<QByteArray, SubscriberRecord::ColumnCount> m_bufferUtf8;
};
