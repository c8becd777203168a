#include "TableDataset.h"

#include "DataError.h"
#include "DirectoryFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <limits>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

QString selectColumns()
{
    return SubscriberRecord::columnList();
}

// The engine's texts say neither which file they mean nor that it is simply not there.
DataError openFailure(const QString &fileName, const DataError &error)
{
    const QString &text = error.message();
    const QFileInfo info(fileName);
    if (!info.exists())
        return DataError(
            QStringLiteral("Файл «%1» не найден в папке «%2» (%3)")
                .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath()), text),
            DataError::Kind::NotFound);
    if (text.contains(fileName))
        return error;
    return error.reworded(QStringLiteral("%1: %2").arg(fileName, text));
}

// The engine's text for a refused write. When it cannot make its journal beside a file it has
// open, it says only "unable to open database file", which misleads: say what is wrong.
DataError writeFailure(sqlite3 *db, const QString &fileName, const QString &whatFailed,
                       const DataError &error)
{
    const QString &text = error.message();
    if ((sqlite3_extended_errcode(db) & 0xff) != SQLITE_CANTOPEN)
        return error.reworded(QStringLiteral("%1: %2").arg(whatFailed, text));
    return DataError(
        QStringLiteral(
            "%1: %2 (в папке «%3» нельзя создать файл журнала: папка защищена от записи)")
            .arg(whatFailed, text, QDir::toNativeSeparators(QFileInfo(fileName).absolutePath())),
        DataError::Kind::ReadOnly);
}

// A column's value as the file holds it, type and bytes ("text:D098D0B2"). Edits compare
// these rather than texts: a value that is not valid UTF-8, or a blob, does not come through
// a QString unchanged, and would never again compare equal to what the file holds.
QString storedForm(const QString &column)
{
    return QStringLiteral("typeof(%1) || ':' || hex(%1)").arg(column);
}

bool sameValue(const QString &a, const QString &b)
{
    return a.isNull() == b.isNull() && a == b;
}

// Runs the reads of one operation in one read transaction, so they see one state of the file.
class ReadTransaction final
{
public:
    explicit ReadTransaction(SqliteConnection &connection) : m_connection(connection)
    {
        m_connection.execute(QStringLiteral("BEGIN"));
    }
    ~ReadTransaction()
    {
        try {
            m_connection.execute(QStringLiteral("COMMIT"));
        } catch (const DataError &) {
            // Nothing was written; ending the read cannot lose anything.
        }
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    SqliteConnection &m_connection;
};

// The file a name stands for now (device and inode), empty when there is none: tells a file
// replaced under the same name from the one that was there.
QByteArray fileIdentity(const QString &fileName)
{
    struct stat info
    {};
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return {};
    return QByteArray::number(quint64(info.st_dev)) + ':' +
           QByteArray::number(quint64(info.st_ino));
}

} // namespace

TableDataset::TableDataset(QObject *parent) : Dataset(parent) {}

TableDataset::~TableDataset() = default;

void TableDataset::doOpen()
{
    DirectoryFile::checkReadable(m_fileName);
    try {
        m_connection.open(m_fileName);
        m_openedFile = fileIdentity(m_fileName);
        checkSchema();
        m_pages.prepare(m_connection.handle());
        loadIndex();
    } catch (const DataError &error) {
        doClose();
        throw openFailure(m_fileName, error);
    }
}

void TableDataset::doClose()
{
    m_inserting = false;
    m_modified = 0;
    m_storeAsNew = false;
    m_buffer = {};
    m_original = {};
    m_pages.release();
    m_index.clear();
    m_pages.drop();
    m_connection.close();
}

void TableDataset::checkSchema()
{
    DirectoryFile::checkTable(m_connection.handle(), m_fileName);
    // A table without rowids cannot be walked by identity; the engine's text says so.
    SqliteStatement probe(
        m_connection.handle(),
        QStringLiteral("SELECT rowid FROM %1 WHERE 0").arg(SubscriberRecord::tableName()));
}

void TableDataset::loadIndex()
{
    sqlite3 *db = m_connection.handle();
    const QString table = SubscriberRecord::tableName();
    ReadTransaction transaction(m_connection);
    SqliteStatement count(db, QStringLiteral("SELECT count(*) FROM %1").arg(table));
    count.step();
    const qint64 rows = count.int64(0);
    if (rows > std::numeric_limits<int>::max() - 1)
        throw DataError(QStringLiteral("Слишком много строк в таблице %1").arg(table));
    if (rows == 0) {
        m_index.clear();
        return;
    }
    SqliteStatement low(db, QStringLiteral("SELECT min(rowid) FROM %1").arg(table));
    SqliteStatement high(db, QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
    low.step();
    high.step();
    const qint64 first = low.int64(0);
    if (high.int64(0) - first + 1 == rows) {
        m_index.setRange(first, int(rows));
        return;
    }
    std::vector<qint64> rowids;
    rowids.reserve(std::size_t(rows));
    SqliteStatement all(db, QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid").arg(table));
    while (all.step())
        rowids.push_back(all.int64(0));
    m_index.setList(std::move(rowids));
}

bool TableDataset::isNullAt(int row, int column) const
{
    if (isBufferRow(row))
        return m_buffer[column].isNull();
    int inPage = 0;
    const RowBlock &rows = m_pages.rowsFor(m_index, indexRow(row), &inPage);
    return rows.isNull(inPage, column);
}

QByteArrayView TableDataset::utf8At(int row, int column) const
{
    if (isBufferRow(row)) {
        m_bufferUtf8[column] = m_buffer[column].toUtf8();
        return m_bufferUtf8[column];
    }
    int inPage = 0;
    const RowBlock &rows = m_pages.rowsFor(m_index, indexRow(row), &inPage);
    return rows.utf8(inPage, column);
}

QString TableDataset::textAt(int row, int column) const
{
    if (isBufferRow(row))
        return m_buffer[column];
    int inPage = 0;
    const RowBlock &rows = m_pages.rowsFor(m_index, indexRow(row), &inPage);
    return rows.text(inPage, column);
}

bool TableDataset::readRow(qint64 rowid, std::array<QString, SubscriberRecord::ColumnCount> &values,
                           std::array<QString, SubscriberRecord::ColumnCount> &stored)
{
    QStringList forms;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        forms << storedForm(SubscriberRecord::name(c));
    // Texts and stored forms in one statement, so that both see the same state of the row.
    SqliteStatement query(
        m_connection.handle(),
        QStringLiteral("SELECT %1, %2 FROM %3 WHERE rowid = ?1")
            .arg(selectColumns(), forms.join(QLatin1String(", ")), SubscriberRecord::tableName()));
    query.bind(1, rowid);
    if (!query.step())
        return false;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        values[c] = query.text(c);
        stored[c] = query.text(SubscriberRecord::ColumnCount + c);
    }
    return true;
}

void TableDataset::beginInsert(int row)
{
    checkCanModify();
    checkBrowseMode();
    m_buffer = {};
    m_original = {};
    m_modified = 0;
    m_storeAsNew = false;
    m_insertRow = std::clamp(row, 0, m_index.count());
    m_inserting = true;
    // State first, so that whoever hears of the new row finds it being inserted.
    setState(State::Insert);
    notify(Notification::RowInserted, m_insertRow);
    setPosition(m_insertRow, false, false);
}

void TableDataset::insert()
{
    checkCanModify();
    beginInsert(m_index.count() == 0 ? 0 : position());
}

void TableDataset::append()
{
    checkCanModify();
    beginInsert(m_index.count());
}

void TableDataset::edit()
{
    checkCanModify();
    if (isEditing())
        return;
    if (m_index.count() == 0) {
        insert();
        return;
    }
    const int row = position();
    std::array<QString, SubscriberRecord::ColumnCount> current;
    std::array<QString, SubscriberRecord::ColumnCount> stored;
    // Edit what the file holds now, not what was read earlier.
    if (!readRow(m_index.at(row), current, stored)) {
        m_index.remove(row);
        m_pages.drop();
        placeCursorNear(row);
        notify(Notification::RowRemoved, row);
        notify(Notification::Position);
        throw DataError(QStringLiteral("Запись удалена другим пользователем"),
                        DataError::Kind::DeletedByOther);
    }
    m_original = stored;
    m_buffer = current;
    m_modified = 0;
    m_storeAsNew = false;
    m_pages.drop();
    setState(State::Edit);
    notify(Notification::RowChanged, row);
}

void TableDataset::setFieldText(int column, const QString &text)
{
    checkCanModify();
    if (column < 0 || column >= SubscriberRecord::ColumnCount)
        throw DataError(QStringLiteral("Нет столбца с номером %1").arg(column),
                        DataError::Kind::NotFound);
    if (!isEditing())
        throw DataError(QStringLiteral("Запись не редактируется"), DataError::Kind::Unavailable);
    const QString value = text.isEmpty() ? QString() : text;
    if (sameValue(value, m_buffer[column]))
        return;
    m_buffer[column] = value;
    m_modified |= 1u << column;
    notify(Notification::RowChanged, position());
}

qint64 TableDataset::insertRow(const std::array<QString, SubscriberRecord::ColumnCount> &values)
{
    QStringList markers;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        markers << QStringLiteral("?%1").arg(c + 1);
    SqliteStatement statement(m_connection.handle(),
                              QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(SubscriberRecord::tableName(), selectColumns(),
                                       markers.join(QLatin1String(", "))));
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        statement.bind(c + 1, values[c]);
    statement.run();
    return sqlite3_last_insert_rowid(m_connection.handle());
}

void TableDataset::updateRow(qint64 rowid)
{
    // Only the changed columns are written, and only when the row still holds what was read
    // when editing began: another program's change is never overwritten unseen.
    QStringList sets;
    QStringList checks;
    int parameter = 1;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (m_modified & (1u << c))
            sets << QStringLiteral("%1 = ?%2").arg(SubscriberRecord::name(c)).arg(parameter++);
    }
    const int rowidParameter = parameter++;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        checks << QStringLiteral("%1 = ?%2")
                      .arg(storedForm(SubscriberRecord::name(c)))
                      .arg(parameter++);
    SqliteStatement statement(
        m_connection.handle(),
        QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3 AND %4")
            .arg(SubscriberRecord::tableName(), sets.join(QLatin1String(", ")))
            .arg(rowidParameter)
            .arg(checks.join(QLatin1String(" AND "))));
    parameter = 1;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (m_modified & (1u << c))
            statement.bind(parameter++, m_buffer[c]);
    }
    statement.bind(parameter++, rowid);
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        statement.bind(parameter++, m_original[c]);
    statement.run();
    if (sqlite3_changes(m_connection.handle()) == 1)
        return;

    std::array<QString, SubscriberRecord::ColumnCount> current;
    std::array<QString, SubscriberRecord::ColumnCount> stored;
    if (readRow(rowid, current, stored)) {
        // Posting again stores the typed values over the other user's change.
        m_original = stored;
        throw DataError(QStringLiteral("Запись изменена другим пользователем. Сохраните её ещё "
                                       "раз, чтобы записать свои изменения поверх, или "
                                       "отмените правку"),
                        DataError::Kind::ChangedByOther);
    }
    m_storeAsNew = true;
    throw DataError(QStringLiteral("Запись удалена другим пользователем. Сохраните её ещё раз, "
                                   "чтобы записать как новую, или отмените правку"),
                    DataError::Kind::DeletedByOther);
}

void TableDataset::post()
{
    checkActive();
    if (!isEditing())
        return;
    const int row = position();
    try {
        if (state() == State::Insert) {
            const qint64 rowid = insertRow(m_buffer);
            m_index.insert(m_insertRow, rowid);
            m_inserting = false;
        } else if (m_storeAsNew) {
            const qint64 rowid = insertRow(m_buffer);
            m_index.remove(row);
            m_index.insert(row, rowid);
        } else if (m_modified) {
            updateRow(m_index.at(row));
        }
    } catch (const DataError &error) {
        throw writeFailure(m_connection.handle(), m_fileName,
                           QStringLiteral("Не удалось сохранить запись"), error);
    }
    leaveEditing();
    notify(Notification::RowChanged, row);
}

void TableDataset::leaveEditing()
{
    m_buffer = {};
    m_original = {};
    m_modified = 0;
    m_storeAsNew = false;
    m_pages.drop();
    setState(State::Browse);
}

void TableDataset::cancel()
{
    checkActive();
    if (!isEditing())
        return;
    const int row = position();
    // A row another user deleted while it was being edited leaves the view with the edit.
    const bool deletedByOther = m_storeAsNew;
    if (state() == State::Insert || deletedByOther) {
        if (deletedByOther)
            m_index.remove(row);
        m_inserting = false;
        placeCursorNear(row);
        leaveEditing();
        notify(Notification::RowRemoved, row);
        notify(Notification::Position);
        return;
    }
    leaveEditing();
    notify(Notification::RowChanged, row);
}

int TableDataset::leaveRow(int targetRow)
{
    m_pages.forgetFailure(); // a move reads the file afresh
    if (!isEditing())
        return targetRow;
    if (isModified() || m_storeAsNew) {
        post();
        return targetRow;
    }
    const bool wasInsert = state() == State::Insert;
    const int insertedRow = m_insertRow;
    cancel();
    return wasInsert && targetRow > insertedRow ? targetRow - 1 : targetRow;
}

void TableDataset::remove()
{
    checkCanModify();
    if (state() == State::Insert) {
        cancel();
        return;
    }
    if (state() == State::Edit)
        cancel();
    checkHasRow();
    const int row = position();
    SqliteStatement statement(
        m_connection.handle(),
        QStringLiteral("DELETE FROM %1 WHERE rowid = ?1").arg(SubscriberRecord::tableName()));
    statement.bind(1, m_index.at(row));
    try {
        statement.run();
    } catch (const DataError &error) {
        throw writeFailure(m_connection.handle(), m_fileName,
                           QStringLiteral("Не удалось удалить запись"), error);
    }
    // No row deleted means someone else deleted it already; either way it is gone.
    m_index.remove(row);
    m_pages.drop();
    placeCursorNear(row);
    notify(Notification::RowRemoved, row);
    notify(Notification::Position);
}

void TableDataset::placeCursorNear(int row)
{
    // Every notification may make a control read the current row, so the cursor stands on a
    // row that exists before the first one goes out.
    const int count = rowCount();
    placeCursor(std::min(row, std::max(count - 1, 0)), count == 0, count == 0);
}

void TableDataset::refresh()
{
    checkCanModify();
    checkBrowseMode();
    const int row = position();
    const qint64 rowid = m_index.count() > 0 ? m_index.at(row) : 0;
    loadIndex();
    m_pages.drop();
    const int count = m_index.count();
    int found = m_index.indexOf(rowid);
    if (found < 0)
        found = std::min(row, std::max(count - 1, 0));
    placeCursor(found, count == 0 || (found == 0 && bof()),
                count == 0 || (found == count - 1 && eof()));
    notify(Notification::Reset);
    notify(Notification::Position);
}

QByteArray TableDataset::changeToken()
{
    if (!isActive() || isEditing())
        return {};
    // Another file put in place of the one this view reads cannot be watched.
    const QByteArray file = fileIdentity(m_fileName);
    if (file.isEmpty() || file != m_openedFile)
        return {};
    try {
        if (!m_watch.isOpen() || m_watchedFile != file) {
            m_watch.open(m_fileName, SqliteConnection::Access::ReadOnly);
            m_watchedFile = file;
            ++m_watchOpenings;
        }
        SqliteStatement version(m_watch.handle(), QStringLiteral("PRAGMA data_version"));
        if (!version.step())
            return {};
        return "sqlite:" + QByteArray::number(m_watchOpenings) + ':' +
               QByteArray::number(version.int64(0)) + ':' +
               QByteArray::number(m_index.fingerprint());
    } catch (const DataError &) {
        m_watch.close();
        return {};
    }
}
