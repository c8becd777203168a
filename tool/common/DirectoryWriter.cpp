/*
 * Appends subscriber rows to an SQLite directory file inside one transaction, working either on
 * the existing file or on a staged one that commit() puts in place. The constructor checks the
 * path, opens the connection, takes the write lock and prepares the one INSERT that add() reuses
 * for its rows. The calls go: construct, add() as often as needed, then commit() once; destruction
 * without it rolls back through abandon(). If another run has made the file meanwhile, an AnyFile
 * writer copies its staged rows into that file through a second writer.
 */
#include "common/DirectoryWriter.h"

#include "core/DataError.h"
#include "files/RegularFile.h"
#include "files/StagedFile.h"
#include "sqlite/SqliteError.h"
#include "sqlite/SqliteFile.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// lstat() does not follow links, so a symbolic link to nothing still counts as present.
bool exists(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

DirectoryWriter::DirectoryWriter(const QString &path, Target target)
    : m_path(path), m_target(target)
{
    RegularFile::check(path);
    const bool present = exists(path);
    if (present && target == Target::NewFile)
        throw DataError(QStringLiteral("Файл «%1» уже существует").arg(path));
    if (!present && target == Target::ExistingFile)
        throw DataError(QStringLiteral("Файл «%1» не найден").arg(path), DataError::Kind::NotFound);
    try {
        if (present) {
            SqliteFile::checkReadable(path);
            m_connection.open(path);
            if (m_connection.isReadOnly())
                throw DataError(QStringLiteral("Файл «%1» доступен только для чтения").arg(path),
                                DataError::Kind::ReadOnly);
            SqliteFile::checkTable(m_connection.handle(), path);
            begin();
        } else {
            m_staged = std::make_unique<StagedFile>(path);
            m_madeFile = true;
            try {
                m_connection.open(m_staged->path());
            } catch (const DataError &error) {
                // The text names the temporary file; say the same of the one the user gave.
                QString text = error.message();
                text.replace(m_staged->path(), path);
                throw error.reworded(text);
            }
            // The transaction starts before the table is made, so the table and the rows are
            // committed together.
            begin();
            m_connection.execute(SubscriberRecord::createTableStatement());
        }
        // Parameters are numbered from 1, as SQLite counts them; add() binds column c to parameter
        // c + 1.
        QStringList parameters;
        for (int c = 1; c <= SubscriberRecord::ColumnCount; ++c)
            parameters << QStringLiteral("?%1").arg(c);
        m_insert =
            SqliteStatement(m_connection.handle(),
                            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(SubscriberRecord::tableName(), SubscriberRecord::columnList(),
                                     parameters.join(QLatin1Char(','))));
    } catch (const DataError &) {
        // The destructor does not run for an object whose constructor throws, so the clean-up has
        // to be done here.
        abandon();
        throw;
    }
}

void DirectoryWriter::begin()
{
    try {
        // Take the write lock now, so that a directory in use fails before any work is done.
        m_connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("%1: %2").arg(m_path, error.message()));
    }
    m_open = true;
}

DirectoryWriter::~DirectoryWriter()
{
    abandon();
}

// Also runs after a successful commit(), from the destructor; m_open is false by then, so nothing
// is rolled back.
void DirectoryWriter::abandon() noexcept
{
    // The statement goes before the connection, since SQLite does not fully close a connection
    // that still has prepared statements.
    m_insert = {};
    if (m_open) {
        m_open = false;
        sqlite3_exec(m_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    m_connection.close();
    // Only the temporary file goes, under its lock; the name the user gave is never removed.
    m_staged.reset();
    m_madeFile = false;
}

void DirectoryWriter::add(const Utf8Row &values)
{
    sqlite3_stmt *stmt = m_insert.handle();
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        const QByteArrayView value = values[c];
        // The values are stepped before the call returns, so the engine need not copy them.
        const int rc = value.isNull() ? sqlite3_bind_null(stmt, c + 1)
                                      : sqlite3_bind_text(stmt, c + 1, value.data(),
                                                          int(value.size()), SQLITE_STATIC);
        if (rc != SQLITE_OK)
            throw DataError(m_connection.errorMessage(), SqliteError::kindOf(rc));
    }
    m_insert.run();
    // Counted only after the insert succeeds, so a refused row does not enter rowCount().
    ++m_rows;
}

void DirectoryWriter::add(const SubscriberRecord &record)
{
    const auto &values = record.values;
    // Owns the UTF-8 bytes that the views point into, so it must live until add(views) returns. A
    // null column is skipped and keeps its default null view, which is bound as NULL.
    std::array<QByteArray, SubscriberRecord::ColumnCount> utf8;
    Utf8Row views;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (values[c].isNull())
            continue;
        utf8[c] = values[c].toUtf8();
        // An empty text must stay an empty text, not a blank value.
        views[c] = utf8[c].isEmpty() ? QByteArrayView("", 0) : QByteArrayView(utf8[c]);
    }
    add(views);
}

// The count runs on the writer's own connection and so includes its uncommitted rows, which are
// taken off again: 5 rows before and 3 added give 8 - 3 = 5.
qint64 DirectoryWriter::existingRows()
{
    SqliteStatement count(
        m_connection.handle(),
        QStringLiteral("SELECT count(*) FROM %1").arg(SubscriberRecord::tableName()));
    count.step();
    return count.int64(0) - m_rows;
}

void DirectoryWriter::commit()
{
    m_insert = {};
    try {
        m_connection.execute(QStringLiteral("COMMIT"));
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("%1: %2").arg(m_path, error.message()));
    }
    // Cleared only once COMMIT has succeeded; after a failed one it stays true, and abandon()
    // rolls back.
    m_open = false;
    m_connection.close();
    // The connection is closed first, so the staged file is complete before it gets its name. An
    // ExistingFile writer has no staged file, so the refusal below concerns NewFile alone.
    if (m_staged && !m_staged->place()) {
        if (m_target != Target::AnyFile)
            throw DataError(QStringLiteral("Файл «%1» появился, пока создавался новый справочник; "
                                           "он не изменён, а новый справочник не записан")
                                .arg(m_path));
        addToTheFileThatAppeared();
    }
    m_staged.reset();
}

// Another run made the directory while this one filled its own: the rows go into that one,
// as they would have had it been there from the start.
void DirectoryWriter::addToTheFileThatAppeared()
{
    SqliteConnection staged;
    staged.open(m_staged->path(), SqliteConnection::Access::ReadOnly);
    SqliteStatement select(staged.handle(),
                           QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                               .arg(SubscriberRecord::columnList(), SubscriberRecord::tableName()));
    // An ExistingFile writer never stages a file, so its commit() cannot come back to this method.
    DirectoryWriter existing(m_path, Target::ExistingFile);
    Utf8Row row;
    while (select.step()) {
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            const QByteArrayView value = select.isNull(c) ? QByteArrayView() : select.utf8(c);
            // Keeps an empty text apart from NULL: its view must be empty but not null, or add()
            // would bind it as a blank value.
            row[c] = !select.isNull(c) && value.isEmpty() ? QByteArrayView("", 0) : value;
        }
        existing.add(row);
    }
    existing.commit();
    // The rows ended up in a file that another run made, so madeFile() must answer false.
    m_madeFile = false;
}
