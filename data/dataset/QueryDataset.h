#pragma once

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/Dataset.h"
#include "dataset/RowPages.h"
#include "directory/DirectoryLocation.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// The read-only result of a search of the directory, or of any other selection statement.
// The dataset declares its own columns, the subscriber record's eight; a result without them
// fails to open.
//
// A search (conditions on columns, each with its value) is read as the user gets to its rows:
// at open, how many rows it finds and the identities of the first of them; then more
// identities in ever longer stretches as the rows further down are shown, and the rows' texts a
// page at a time, like the whole table's. With the search's indexes a search that finds half a
// million rows then shows its first screenful after a count and a seek, and holds little memory.
// Every stretch is read in the state of the table that the count was, so that the result is
// the table as it was at the search; each page of rows is read with the search's conditions,
// so that a row shown is one the search finds as it is read. Where another program changed
// the table in between (a stretch read in another state, or the engine cannot tell; a row of
// a page gone or no longer found), the search is run again at once, whole, in one state: the
// rows already read are checked again too. When that finds other rows, or another number of
// them, the result takes them with a reset, as a refreshed view does, the cursor keeping its
// place (or going to the new end): at once where the grid is about to paint (willShow()),
// else after the event that read them, since the grid may be painting the rows it counted.
// No row is shown blank or as the search would no longer find it; only until a shorter
// result is taken do places beyond its end read blank, where something other than a painting
// asks for them.
// Any other statement, held as lines with its parameters bound from a list of values in order,
// is read whole at open. Either way no lock on the file is kept between reads, and the
// directory is never written.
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
    int rowCount() const override { return m_byIdentity ? m_found : m_rows.rowCount(); }
    int recordCount() const override { return rowCount(); }
    // How many of the result's rows are known by their identities so far.
    int identitiesRead() const { return m_byIdentity ? m_index.count() : rowCount(); }
    void willShow(int first, int count) override;

protected:
    void doOpen() override;
    void doClose() override;
    int leaveRow(int targetRow) override;
    bool isNullAt(int row, int column) const override;
    QByteArrayView utf8At(int row, int column) const override;
    QString textAt(int row, int column) const override;

private:
    // The first stretch of a search's identities; later ones are read as the rows are asked
    // for, each up to twice as long as all read before, up to MaxStretch unless more are needed.
    static constexpr int FirstStretch = 2 * RowPages::PageRows;
    static constexpr int MaxStretch = 65536;
    // How many times one read runs the search again before it fails: each time another change
    // came between the search and the rows it found.
    static constexpr int MaxSearches = 3;

    const RowBlock &page(int row, int *rowInPage) const;
    // Reads identities until those of the rows up to needed are known.
    void readIdentities(int needed) const;
    // Runs the search again, whole, after a change by another program was seen; searches is
    // how many times the read that saw it has done so already (it gives up after MaxSearches).
    // Where that finds other rows, they wait for takeNewResult().
    void searchAgain(int searches) const;
    // Takes the rows and the count that the search run again gave, with a reset.
    void takeNewResult();

    DirectoryLocation m_location;
    bool m_hasSearch = false;
    std::vector<SearchCondition> m_conditions;
    QStringList m_sql;
    QStringList m_values;
    std::unique_ptr<DirectoryStorage> m_storage;
    // Where m_storage reads: a search kept paused after closing serves the next search there.
    DirectoryLocation m_storageLocation;
    bool m_byIdentity = false;
    // How many rows the search found, and the state of the table it found them in.
    int m_found = 0;
    mutable QByteArray m_searchState;
    // The identities read so far, in order; all of them once m_allRead.
    mutable RowIndex m_index;
    mutable bool m_allRead = false;
    // m_index holds the rows of the search run again, which the controls are not told of yet.
    mutable bool m_newResult = false;
    // Tells a later search from the one a queued takeNewResult() was meant for.
    int m_searchRun = 0;
    // Why the identities could not be read, until a move asks again.
    mutable std::optional<DataError> m_identityFailure;
    mutable RowPages m_pages;
    RowBlock m_rows{SubscriberRecord::ColumnCount};
    // A place beyond the end of a shorter result not yet taken: one blank row.
    RowBlock m_goneRow{SubscriberRecord::ColumnCount};
};
