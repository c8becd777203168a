#pragma once

#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/Dataset.h"
#include "dataset/RowPages.h"
#include "directory/DirectoryLocation.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowIndex.h"
#include "storage/RowValues.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

class DataError;

// The whole subscriber table, editable, in a file or on a server. The cursor keeps only the
// rows' identities and reads their texts a page at a time, so opening, moving and showing a
// screenful cost the same on a table of any size, and walking the table keeps a bounded number
// of rows in memory.
//
// Rows come in the table's natural order, which is identity order. A new row is shown where it
// was inserted until the view is read again (refresh or reopen); it takes the next identity, so
// on the next reading it stands at the end of the table.
class TableDataset final : public Dataset
{
    Q_OBJECT

public:
    explicit TableDataset(QObject *parent = nullptr);
    ~TableDataset() override;

    // Where the table lives; by default "Redezo.db" in the working directory.
    // Closes the table if it is open.
    void setLocation(const DirectoryLocation &location);
    const DirectoryLocation &location() const { return m_location; }
    // The directory as the program's argument names it: a path or a connection string.
    void setDirectory(const QString &argument)
    {
        setLocation(DirectoryLocation::fromArgument(argument));
    }
    // A database file; a relative name is found in the working directory.
    void setFileName(const QString &fileName) { setLocation(DirectoryLocation::file(fileName)); }
    QString fileName() const { return m_location.text(); }

    // False for a directory that took no writes when it opened: a read-only file, an account
    // with no right to write, a server that takes only reads.
    bool canModify() const override { return m_canModify; }
    // Reading again changes nothing: a directory opened read-only refreshes too, so that an
    // account that only reads sees the others' changes.
    bool canRefresh() const override { return true; }
    int rowCount() const override { return m_index.count() + (m_inserting ? 1 : 0); }
    void willShow(int first, int count) override;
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
    bool distinctValues(const std::vector<int> &columns, std::vector<PickList *> &lists) override;

    // A value that moves with every change to the rows this view shows: a write to the file by
    // anyone, this program included, or a reading of the view that found other rows. Empty when
    // it cannot be told, and then nothing may be taken as unchanged.
    QByteArray changeToken();

    // The texts of the search window's columns that this view's own writes took out of the
    // table or put into it between two of its change tokens: per criterion (SearchCriteria's
    // order), each value a written row held before the write and holds after it. False when
    // that cannot be vouched for: another program may have written in between, or the view's
    // rows are not the table's rows in their natural order (a row inserted in the middle).
    using CriterionTexts = std::array<std::vector<QByteArray>, SearchCriteria::Count>;
    bool ownChangesBetween(const QByteArray &from, const QByteArray &to,
                           CriterionTexts &texts) const;
    // As StorageReads has them, for the view's table.
    std::optional<qint64> firstRowHolding(int column, QByteArrayView text);
    std::vector<int> indexedColumns();

protected:
    void doOpen() override;
    void doClose() override;
    int leaveRow(int targetRow) override;
    bool isNullAt(int row, int column) const override;
    QByteArrayView utf8At(int row, int column) const override;
    QString textAt(int row, int column) const override;

private:
    void loadIndex();
    void beginInsert(int row);
    // Index position of a view row other than the one being inserted.
    int indexRow(int row) const { return m_inserting && row > m_insertRow ? row - 1 : row; }
    bool isBufferRow(int row) const { return isEditing() && row == position(); }
    // False when the engine wrote nothing although the row still holds what was read: a rule
    // of the engine's keeps this account from changing it.
    bool updateRow(qint64 id);
    // The sentence for a write that the engine refused with no error, the row unchanged.
    DataError silentRefusal(bool deleting) const;
    // The row's values as the view last read them; false when they cannot be read.
    bool shownValues(int row, RowValues &values) const;
    void leaveEditing();
    // The view's change token from the storage's token and the fingerprint of the view's rows.
    static QByteArray viewToken(const QByteArray &directory, quint64 rows);
    // Notes a write of the view's own as the storage stamped it; rowsBefore is the view's
    // fingerprint before the write, was and now the row's values before and after it in the
    // columns whose bit is set (an insert had none before, a delete has none after).
    void noteOwnWrite(quint64 rowsBefore, const RowValues *was, const RowValues *now,
                      unsigned columns);
    // Puts the cursor, without a notification, on the row now at that place or the last one.
    void placeCursorNear(int row);

    DirectoryLocation m_location;
    std::unique_ptr<DirectoryStorage> m_storage;
    RowIndex m_index;
    mutable RowPages m_pages;
    bool m_canModify = true;

    bool m_inserting = false;
    int m_insertRow = 0;
    RowValues m_buffer;
    // The row's values as read when editing began, or at the last conflict.
    RowValues m_read;
    // The stored forms of the row's values when editing began, to detect another's change.
    RowValues m_original;
    unsigned m_modified = 0; // one bit per changed column
    // The row was deleted by someone else while being edited; posting again stores it anew.
    bool m_storeAsNew = false;
    mutable std::array<QByteArray, SubscriberRecord::ColumnCount> m_bufferUtf8;

    // The view's own writes since its rows were read, each from the change token before it to
    // the one after, while each followed the last with nothing else between; m_viewToken is
    // the token when the rows were read, empty when the rows read may not have been all the
    // table's as one state (the chain is then of no use until the rows are read again).
    struct OwnWrite
    {
        QByteArray before;
        QByteArray after;
        CriterionTexts texts;
    };
    QByteArray m_viewToken;
    std::vector<OwnWrite> m_ownWrites;
};
