#pragma once

#include "core/SubscriberRecord.h"
#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteStatement.h"

#include <QByteArrayView>
#include <QString>

#include <array>
#include <memory>

class StagedFile;

// Adds subscribers to a directory file in one transaction, so that a failed or abandoned run
// leaves the file as it was: rows reach the file only in commit(). A new directory is made
// under a temporary name beside its own (StagedFile) and put in place only by commit(), so
// that its name never holds a half-made file and nothing that appears there meanwhile is
// replaced or removed.
class DirectoryWriter final
{
public:
    enum class Target
    {
        NewFile,      // refuses an existing file
        ExistingFile, // refuses a missing file
        AnyFile       // makes the file when it is missing
    };
    using Utf8Row = std::array<QByteArrayView, SubscriberRecord::ColumnCount>;

    // Opens the file, or starts a new one, checks its table and starts the transaction. Throws
    // DataError.
    DirectoryWriter(const QString &path, Target target);
    ~DirectoryWriter();
    DirectoryWriter(const DirectoryWriter &) = delete;
    DirectoryWriter &operator=(const DirectoryWriter &) = delete;

    // Values in table order, in UTF-8; a null view (QByteArrayView()) is a blank value, an empty
    // but not null one an empty text. The views need to live only during the call.
    void add(const Utf8Row &values);
    // A null QString is a blank value.
    void add(const SubscriberRecord &record);
    // Writes the rows. A new file that another run made at the same name meanwhile is refused
    // for NewFile, and receives the rows for AnyFile.
    void commit();

    bool madeFile() const { return m_madeFile; }
    // Rows the file held when the transaction began; none in a new file. Nobody else can add
    // any before the commit, since the transaction holds the write lock.
    qint64 existingRows();
    qint64 rowCount() const { return m_rows; }

private:
    void begin();
    void addToTheFileThatAppeared();
    void abandon() noexcept;

    QString m_path;
    Target m_target;
    bool m_madeFile = false;
    bool m_open = false; // a transaction is running
    qint64 m_rows = 0;
    std::unique_ptr<StagedFile> m_staged;
    SqliteConnection m_connection;
    SqliteStatement m_insert;
};
