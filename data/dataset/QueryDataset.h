#pragma once

#include "core/SubscriberRecord.h"
#include "dataset/Dataset.h"
#include "dataset/RowPages.h"
#include "directory/DirectoryLocation.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"

#include <QStringList>

#include <memory>
#include <vector>

// The read-only result of a search of the directory, or of any other selection statement.
// The dataset declares its own columns, the subscriber record's eight; a result without them
// fails to open.
//
// A search (conditions on columns, each with its value) runs for the matching rows' identities
// only, and their texts are read a page at a time as they are shown, like the whole table's: a
// search that finds half a million rows then costs little more than the engine's own search,
// and little memory. Any other statement, held as lines with its parameters bound from a list
// of values in order, is read whole at open. Either way no lock on the file is kept between
// reads, and the directory is never written.
class QueryDataset final : public Dataset
{
    Q_OBJECT

public:
    explicit QueryDataset(QObject *parent = nullptr);
    ~QueryDataset() override;

    void setLocation(const DirectoryLocation &location) { m_location = location; }
    const DirectoryLocation &location() const { return m_location; }
    // The directory as the program's argument names it: a path or a connection string.
    void setDirectory(const QString &argument)
    {
        setLocation(DirectoryLocation::fromArgument(argument));
    }
    void setFileName(const QString &fileName) { setLocation(DirectoryLocation::file(fileName)); }

    // A search to run at open instead of the statement.
    void setSearch(std::vector<SearchCondition> conditions);
    void clearSearch();
    bool hasSearch() const { return m_hasSearch; }
    const std::vector<SearchCondition> &conditions() const { return m_conditions; }

    QStringList &sql() { return m_sql; }
    const QStringList &sql() const { return m_sql; }
    void setValues(const QStringList &values) { m_values = values; }
    const QStringList &values() const { return m_values; }

    bool canModify() const override { return false; }
    int rowCount() const override { return m_byIdentity ? m_index.count() : m_rows.rowCount(); }
    int recordCount() const override { return rowCount(); }

protected:
    void doOpen() override;
    void doClose() override;
    int leaveRow(int targetRow) override;
    bool isNullAt(int row, int column) const override;
    QByteArrayView utf8At(int row, int column) const override;
    QString textAt(int row, int column) const override;

private:
    const RowBlock &page(int row, int *rowInPage) const;

    DirectoryLocation m_location;
    bool m_hasSearch = false;
    std::vector<SearchCondition> m_conditions;
    QStringList m_sql;
    QStringList m_values;
    std::unique_ptr<DirectoryStorage> m_storage;
    // Where m_storage reads: a search kept paused after closing serves the next search there.
    DirectoryLocation m_storageLocation;
    bool m_byIdentity = false;
    RowIndex m_index;
    mutable RowPages m_pages;
    RowBlock m_rows{SubscriberRecord::ColumnCount};
};
