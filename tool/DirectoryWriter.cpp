/*
 * Adds subscribers to a directory file within one SQLite transaction, so that all the rows appear
 * or none do. The constructor checks or creates the file, opens it and begins the transaction,
 * add() inserts row by row, and commit() makes them last. A writer destroyed before a successful
 * commit rolls back and removes the file if it had made it.
 */
#include "DirectoryWriter.h"

#include "DataError.h"
#include "DirectoryFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

DirectoryWriter::DirectoryWriter(const QString &path, Target target) : m_path(path)
{
    const QFileInfo info(path);
    if (info.isDir())
        throw DataError(QStringLiteral("«%1» — папка, а не файл").arg(path));
    const bool exists = info.exists();
    if (exists && target == Target::NewFile)
        throw DataError(QStringLiteral("Файл «%1» уже существует").arg(path));
    if (!exists && target == Target::ExistingFile)
        throw DataError(QStringLiteral("Файл «%1» не найден").arg(path));
    if (exists) {
        DirectoryFile::checkReadable(path);
    } else {
        DirectoryFile::create(path);
        // Set once the file has been made, so that a later failure deletes it, while a file that
        // was there before stays.
        m_madeFile = true;
    }
    try {
        m_connection.open(path);
        if (m_connection.isReadOnly())
            throw DataError(QStringLiteral("Файл «%1» доступен только для чтения").arg(path));
        DirectoryFile::checkTable(m_connection.handle(), path);
        begin();
    } catch (const DataError &) {
        // The destructor does not run for an object whose constructor throws, so the clean-up has
        // to be called here.
        abandon();
        throw;
    }
}

void DirectoryWriter::begin()
{
    try {
        // Take the write lock now, so that a directory in use fails before any work is done.
        m_connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
        // Set after BEGIN has succeeded, so abandon() does not roll back a transaction that was
        // refused.
        m_open = true;
        QStringList parameters;
        for (int c = 1; c <= SubscriberRecord::ColumnCount; ++c)
            parameters << QStringLiteral("?%1").arg(c);
        m_insert =
            SqliteStatement(m_connection.handle(),
                            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(SubscriberRecord::tableName(), SubscriberRecord::columnList(),
                                     parameters.join(QLatin1Char(','))));
    } catch (const DataError &error) {
        throw DataError(QStringLiteral("%1: %2").arg(m_path, error.message()));
    }
}

DirectoryWriter::~DirectoryWriter()
{
    abandon();
}

void DirectoryWriter::abandon() noexcept
{
    // The statement goes before the connection it belongs to. Each flag is cleared as it is acted
    // on, so a second call from the destructor finds nothing left to undo.
    m_insert = {};
    if (m_open) {
        m_open = false;
        sqlite3_exec(m_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    m_connection.close();
    if (m_madeFile) {
        m_madeFile = false;
        // Comes after the close, since Windows refuses to delete a file that SQLite still holds
        // open.
        QFile::remove(m_path);
    }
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
            throw DataError(m_connection.errorMessage());
    }
    m_insert.run();
    ++m_rows;
}

void DirectoryWriter::add(const SubscriberRecord &record)
{
    const auto &values = record.values;
    // Owns the bytes that views points into, so it has to live until add(views) returns.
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

void DirectoryWriter::commit()
{
    m_insert = {};
    m_connection.execute(QStringLiteral("COMMIT"));
    // Reached if COMMIT did not throw; otherwise both flags stay set and the destructor undoes the
    // work.
    m_open = false;
    m_madeFile = false; // the file is the caller's now
    m_connection.close();
}
