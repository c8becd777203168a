#pragma once

#include "common/DirectoryWriter.h"
#include "directory/DirectoryLocation.h"
#include "storage/DirectoryStorage.h"

#include <QByteArrayView>

#include <array>
#include <memory>

class RowBlock;

// Where the data tool puts rows: a directory file or a table on a server, in one transaction
// either way, so that a failed or abandoned run adds nothing. A file goes through
// DirectoryWriter, which makes a new file under a temporary name and links it into place
// without ever replacing one; a server goes through its DirectoryStorage.
class DirectoryTarget final
{
public:
    enum class Mode
    {
        New,   // refuses a directory that exists
        Any,   // adds to the directory, making it when it is missing
        NoRows // as Any, but refuses a directory that already holds rows
    };
    using Utf8Row = DirectoryWriter::Utf8Row;

    // Opens or makes the directory and starts the transaction. Throws DataError.
    DirectoryTarget(const DirectoryLocation &location, Mode mode);
    ~DirectoryTarget();
    DirectoryTarget(const DirectoryTarget &) = delete;
    DirectoryTarget &operator=(const DirectoryTarget &) = delete;

    // Values in table order, in UTF-8; a null view is a blank value, an empty one an empty text.
    void add(const Utf8Row &values);
    // A null QString is a blank value.
    void add(const SubscriberRecord &record);
    // Every row of a block of eight columns.
    void add(const RowBlock &rows);
    void commit();

    bool madeDirectory() const;
    qint64 rowCount() const { return m_rows; }

private:
    void openServer(Mode mode);
    void append(const RowValues &values);

    DirectoryLocation m_location;
    std::unique_ptr<DirectoryWriter> m_file;
    std::unique_ptr<DirectoryStorage> m_server;
    bool m_appending = false; // a server transaction is running
    bool m_madeTable = false;
    qint64 m_rows = 0;
};
