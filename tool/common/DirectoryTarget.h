#pragma once

#include "directory/DirectoryLocation.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageBulkLoad.h"

#include <memory>

class RowBlock;

// Where the data tool puts rows: a directory file or a table on a server, through its
// StorageBulkLoad, in one transaction either way, so that a failed or abandoned run adds
// nothing. A new directory is made inside that transaction (a new file under a temporary name,
// linked into place at the commit without ever replacing one).
class DirectoryTarget final
{
public:
    enum class Mode
    {
        New,   // refuses a directory that exists
        Any,   // adds to the directory, making it when it is missing
        NoRows // as Any, but refuses a directory that already holds rows
    };
    using Utf8Row = ::Utf8Row;

    // Opens or makes the directory and starts the transaction. Throws DataError.
    DirectoryTarget(const DirectoryLocation &location, Mode mode);
    ~DirectoryTarget();
    DirectoryTarget(const DirectoryTarget &) = delete;
    DirectoryTarget &operator=(const DirectoryTarget &) = delete;

    // Values in table order, in UTF-8; a null view is a blank value, an empty one an empty text.
    // A value the directory cannot hold is told with the row's number among those added.
    void add(const Utf8Row &values);
    // A null QString is a blank value. A value the directory cannot hold is told with the line
    // of the file that the rows come from (setLineSource) where the record starts.
    void add(const SubscriberRecord &record, qint64 line = 0);
    // The file whose lines add() is given.
    void setLineSource(const QString &file) { m_lineSource = file; }
    // Every row of a block of eight columns.
    void add(const RowBlock &rows);
    void commit();

    bool madeDirectory() const { return m_made; }
    qint64 rowCount() const { return m_rows; }

private:
    void make(Mode mode);
    // Runs work, telling a failure of the engine as a write to this directory that failed.
    template <typename Work> auto writing(const Work &work) const;

    DirectoryLocation m_location;
    std::unique_ptr<DirectoryStorage> m_storage;
    bool m_appending = false; // the transaction is running
    QString m_lineSource;
    bool m_made = false;
    qint64 m_rows = 0;
};
