#include "sqlite/SqliteImage.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "files/StagedFile.h"
#include "sqlite/SqliteBulkLoad.h"
#include "sqlite/SqliteError.h"
#include "sqlite/SqliteHistory.h"
#include "sqlite/SqliteSession.h"
#include "sqlite/SqliteSql.h"
#include "storage/ReadTransaction.h"
#include "storage/RowBlock.h"
#include "storage/SideTable.h"

#include <QThread>

#include <sqlite3.h>

using namespace SqliteSql;

namespace {

QString quotedName(const QString &name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString quotedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << quotedName(name);
    return quoted.join(QLatin1String(", "));
}

QString markers(int first, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("?%1").arg(first + i);
    return list.join(QLatin1String(", "));
}

// The record of a server's rights: the fields of StorageImage::Grant.
const QStringList &grantColumns()
{
    static const QStringList columns{QStringLiteral("table_name"), QStringLiteral("column_name"),
                                     QStringLiteral("grantee"), QStringLiteral("privilege"),
                                     QStringLiteral("grantable")};
    return columns;
}

// Every row of a statement's columns as texts, handed on pageRows at a time.
void readPages(SqliteStatement &statement, int columns, int pageRows,
               const std::function<void(const RowBlock &rows)> &page)
{
    RowBlock rows(columns);
    std::vector<QByteArrayView> values(static_cast<std::size_t>(columns));
    while (statement.step()) {
        for (int c = 0; c < columns; ++c)
            values[std::size_t(c)] = statement.value(c);
        rows.appendRow(values.data());
        if (rows.rowCount() >= pageRows) {
            page(rows);
            rows.clear();
        }
    }
    if (rows.rowCount() > 0)
        page(rows);
}

// How long the online backup waits for a writer that holds the file locked, in all.
constexpr int BackupWaitMs = SqliteConnection::BusyTimeoutMs;
constexpr int BackupPauseMs = 20;

} // namespace

SqliteImage::SqliteImage(SqliteSession &session, SqliteBulkLoad &bulkLoad)
    : m_session(session), m_connection(session.connection()), m_bulkLoad(bulkLoad)
{
    m_session.whenClosing([this] {
        m_insert = {};
        m_history = {};
    });
}

bool SqliteImage::hasTable(const QString &name)
{
    // A view or a virtual table of the name would run what the file says when read or
    // written: only a table of its own is taken.
    SqliteStatement found(m_connection.handle(),
                          QStringLiteral("SELECT type, sql FROM main.sqlite_schema WHERE type IN "
                                         "('table', 'view') AND name = ?1"));
    found.bind(1, name);
    if (!found.step())
        return false;
    if (found.text(0) != QLatin1String("table") ||
        !found.text(1).trimmed().startsWith(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive))
        throw DataError(QStringLiteral("В файле «%1» %2 — не обычная таблица; такой файл не "
                                       "читается")
                            .arg(m_session.path(), quotedName(name)),
                        DataError::Kind::NotDirectory);
    return true;
}

DataError SqliteImage::failure(const DataError &error) const
{
    const DataError told = m_session.writeFailure(error);
    return told.reworded(QStringLiteral("%1: %2").arg(m_session.path(), told.message()));
}

void SqliteImage::readImage(int pageRows, const RowsPage &rows, const SidePage &side,
                            const HistoryPage &history, std::vector<Grant> &grants)
{
    m_session.checkOpen();
    const ReadTransaction transaction(FileReads{m_connection});
    sqlite3 *db = m_connection.handle();
    {
        // The eight columns first, as refuseNotText() reads them, then the rowid.
        SqliteStatement select(db, QStringLiteral("SELECT %1, rowid FROM %2 ORDER BY rowid")
                                       .arg(SubscriberRecord::columnList(), table()));
        RowBlock block(SubscriberRecord::ColumnCount);
        std::vector<qint64> ids;
        qint64 place = 0;
        while (select.step()) {
            SqliteBulkLoad::refuseNotText(select, ++place);
            SqliteSql::appendRow(select, 0, block);
            ids.push_back(select.int64(SubscriberRecord::ColumnCount));
            if (block.rowCount() >= pageRows) {
                rows(ids, block);
                block.clear();
                ids.clear();
            }
        }
        if (block.rowCount() > 0)
            rows(ids, block);
    }
    for (const SideTable &sideTable : SideTable::all()) {
        if (!hasTable(sideTable.name))
            continue;
        SqliteStatement select(db, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                       .arg(quotedList(sideTable.columns),
                                            quotedName(sideTable.name)));
        readPages(select, int(sideTable.columns.size()), pageRows,
                  [&](const RowBlock &block) { side(sideTable, block); });
    }
    if (hasTable(StorageHistory::tableName())) {
        // The file keeps no counter value, account nor application.
        QStringList columns = historyColumns();
        for (const int c : {HistoryVersion, HistoryAccount, HistoryApplication})
            columns[c] = QStringLiteral("NULL");
        SqliteStatement select(db, QStringLiteral("SELECT %1 FROM %2 ORDER BY entry")
                                       .arg(columns.join(QLatin1String(", ")),
                                            quotedName(StorageHistory::tableName())));
        readPages(select, int(columns.size()), pageRows, history);
    }
    grants.clear();
    if (!hasTable(grantsTableName()))
        return;
    SqliteStatement select(db, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                   .arg(quotedList(grantColumns()), quotedName(grantsTableName())));
    while (select.step()) {
        Grant grant{select.text(0), select.text(1), select.text(2), select.text(3),
                    select.int64(4) != 0};
        grants.push_back(grant);
    }
}

bool SqliteImage::beginImage(Into into)
{
    if (into == Into::New || !exists(m_session.path())) {
        // Filled under a temporary name and put in place at the commit, never over a file
        // that appeared meanwhile.
        m_bulkLoad.create(StorageBulkLoad::IfMadeMeanwhile::Refuse);
    } else {
        m_session.open(StorageSession::Access::Append);
        m_session.beginWrite();
    }
    try {
        const bool made = m_session.staged() != nullptr;
        m_indexes.clear();
        m_history = {};
        // Nothing written here is recorded entry by entry: the history is written whole too.
        if (!made)
            m_connection.fireHistoryTriggers(false);
        if (into == Into::Empty && !made) {
            SqliteStatement any(m_connection.handle(),
                                QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(table()));
            if (any.step() && any.int64(0) != 0) {
                any = {};
                rollbackImage();
                return false;
            }
        }
        if (!made) {
            // The search's indexes are made again after the rows, in this transaction: one
            // sort each instead of a seek for each row, as a new directory gets them.
            SqliteStatement indexes(m_connection.handle(),
                                    QStringLiteral("SELECT name, sql FROM main.sqlite_schema "
                                                   "WHERE type = 'index' AND tbl_name = ?1 "
                                                   "COLLATE NOCASE AND sql IS NOT NULL"));
            indexes.bind(1, SubscriberRecord::tableName());
            QStringList names;
            while (indexes.step()) {
                names << indexes.text(0);
                m_indexes << indexes.text(1);
            }
            indexes = {};
            for (const QString &name : names)
                m_connection.execute(QStringLiteral("DROP INDEX %1").arg(quotedName(name)));
            // Without triggers the engine empties the table a page at a time.
            if (into == Into::Replace)
                m_connection.execute(QStringLiteral("DELETE FROM %1").arg(table()));
            if (hasTable(StorageHistory::tableName()))
                m_connection.execute(QStringLiteral("DELETE FROM %1")
                                         .arg(quotedName(StorageHistory::tableName())));
        }
        // The side tables are the image's: those of the directory written over go with its
        // rows, which their identities named.
        for (const SideTable &sideTable : SideTable::all()) {
            if (hasTable(sideTable.name))
                m_connection.execute(
                    QStringLiteral("DELETE FROM %1").arg(quotedName(sideTable.name)));
            else
                m_connection.execute(QStringLiteral("CREATE TABLE %1 (%2)")
                                         .arg(quotedName(sideTable.name),
                                              sideTable.fileDefinition));
        }
        m_insert = SqliteStatement(
            m_connection.handle(),
            QStringLiteral("INSERT INTO %1 (rowid, %2) VALUES (%3)")
                .arg(table(), SubscriberRecord::columnList(),
                     markers(1, SubscriberRecord::ColumnCount + 1)));
        m_rowsWritten = 0;
    } catch (const DataError &error) {
        rollbackImage();
        throw failure(error);
    }
    return true;
}

void SqliteImage::writeRows(const std::vector<qint64> &ids, const RowBlock &rows)
{
    if (!m_insert.isValid())
        throw DataError(QStringLiteral("Запись справочника не начата"));
    try {
        for (int r = 0; r < rows.rowCount(); ++r) {
            m_insert.bind(1, ids[std::size_t(r)]);
            // Stepped before the next row's values are bound: the engine need not copy them.
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                m_insert.bindUnowned(c + 2, rows.value(r, c));
            m_insert.run();
            ++m_rowsWritten;
        }
    } catch (const DataError &error) {
        throw failure(error);
    }
}

void SqliteImage::writeSideRows(const SideTable &table, const RowBlock &rows)
{
    try {
        SqliteStatement insert(m_connection.handle(),
                               QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(quotedName(table.name), quotedList(table.columns),
                                        markers(1, int(table.columns.size()))));
        for (int r = 0; r < rows.rowCount(); ++r) {
            for (int c = 0; c < rows.columnCount(); ++c)
                insert.bindUnowned(c + 1, rows.value(r, c));
            insert.run();
        }
    } catch (const DataError &error) {
        throw failure(error);
    }
}

void SqliteImage::writeHistory(const RowBlock &entries)
{
    try {
        if (!m_history.isValid()) {
            SqliteHistory::makeTable(m_connection);
            // The file has no counter value, account nor application.
            QStringList columns{QStringLiteral("entry"), QStringLiteral("at"),
                                QStringLiteral("kind"), QStringLiteral("row")};
            columns << historyColumns().mid(HistoryOld);
            m_history = SqliteStatement(
                m_connection.handle(),
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(quotedName(StorageHistory::tableName()), quotedList(columns),
                         markers(1, int(columns.size()))));
        }
        const QStringList marks{StorageHistory::kindName(StorageHistory::Kind::Start),
                                StorageHistory::kindName(StorageHistory::Kind::Pruned),
                                StorageHistory::kindName(StorageHistory::Kind::Restored)};
        for (int r = 0; r < entries.rowCount(); ++r) {
            for (int c = HistoryEntry; c <= HistoryKind; ++c)
                m_history.bindUnowned(c + 1, entries.value(r, c));
            // A server's mark names a counter value: here it names its own entry.
            const bool serverMark = !entries.isNull(r, HistoryVersion) &&
                                    marks.contains(entries.text(r, HistoryKind));
            m_history.bindUnowned(HistoryRow + 1,
                                  entries.value(r, serverMark ? HistoryEntry : HistoryRow));
            for (int c = HistoryOld; c < entries.columnCount(); ++c)
                m_history.bindUnowned(c - HistoryOld + 5, entries.value(r, c));
            m_history.run();
        }
    } catch (const DataError &error) {
        throw failure(error);
    }
}

QStringList SqliteImage::applyGrants(const std::vector<Grant> &grants)
{
    // A file has no rights of its own: it keeps the record, so that a directory that goes
    // back to a server from here gets them again.
    try {
        if (hasTable(grantsTableName()))
            m_connection.execute(
                QStringLiteral("DELETE FROM %1").arg(quotedName(grantsTableName())));
        else if (!grants.empty())
            m_connection.execute(QStringLiteral("CREATE TABLE %1 (table_name TEXT NOT NULL, "
                                                "column_name TEXT NOT NULL, grantee TEXT NOT "
                                                "NULL, privilege TEXT NOT NULL, grantable "
                                                "INTEGER NOT NULL)")
                                     .arg(quotedName(grantsTableName())));
        if (grants.empty())
            return {};
        SqliteStatement insert(m_connection.handle(),
                               QStringLiteral("INSERT INTO %1 (%2) VALUES (?1, ?2, ?3, ?4, ?5)")
                                   .arg(quotedName(grantsTableName()), quotedList(grantColumns())));
        for (const Grant &grant : grants) {
            insert.bind(1, grant.table);
            insert.bind(2, grant.column.isNull() ? QStringLiteral("") : grant.column);
            insert.bind(3, grant.grantee);
            insert.bind(4, grant.privilege);
            insert.bind(5, qint64(grant.grantable ? 1 : 0));
            insert.run();
        }
    } catch (const DataError &error) {
        throw failure(error);
    }
    return {};
}

void SqliteImage::commitImage()
{
    m_insert = {};
    m_history = {};
    if (!m_session.staged()) {
        try {
            for (const QString &index : m_indexes)
                m_connection.execute(index);
            m_indexes.clear();
            if (hasTable(StorageHistory::tableName()))
                SqliteHistory::markRestored(m_connection);
        } catch (const DataError &error) {
            rollbackImage();
            throw failure(error);
        }
    }
    // A new file gets its indexes and the history's Start mark here.
    m_bulkLoad.commitWrite();
    m_session.close();
}

void SqliteImage::rollbackImage()
{
    m_insert = {};
    m_history = {};
    m_indexes.clear();
    // Closing rolls back, and removes a new file that was being filled.
    m_session.close();
}

bool SqliteImage::copyWholeFile(const QString &newFile)
{
    m_session.checkOpen();
    StagedFile staged(newFile);
    SqliteConnection copy;
    copy.open(staged.path());
    sqlite3_backup *backup =
        sqlite3_backup_init(copy.handle(), "main", m_connection.handle(), "main");
    if (!backup)
        throw SqliteError::fromCode(sqlite3_errcode(copy.handle()), copy.errorMessage())
            .reworded(QStringLiteral("Не удалось начать копирование справочника «%1» в «%2»: %3")
                          .arg(m_session.path(), newFile, copy.errorMessage()));
    // All pages in one step, under one read of the file: the copy is one state of it, however
    // others write meanwhile. A writer holding the file at that moment is waited for.
    int code = SQLITE_OK;
    for (int waited = 0;; waited += BackupPauseMs) {
        code = sqlite3_backup_step(backup, -1);
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= BackupWaitMs)
            break;
        QThread::msleep(BackupPauseMs);
    }
    const QString text = code == SQLITE_DONE ? QString() : copy.errorMessage();
    sqlite3_backup_finish(backup);
    if (code != SQLITE_DONE)
        throw SqliteError::fromCode(code, text).reworded(
            QStringLiteral("Не удалось скопировать справочник «%1» в «%2»: %3")
                .arg(m_session.path(), newFile,
                     text.isEmpty() ? QString::fromUtf8(sqlite3_errstr(code)) : text));
    // The copy stands alone: a file kept with a write-ahead log would want one beside it.
    copy.execute(QStringLiteral("PRAGMA main.journal_mode = DELETE"));
    copy.close();
    if (!staged.place())
        throw DataError(QStringLiteral("Файл «%1» уже существует; укажите другое имя").arg(newFile));
    return true;
}
