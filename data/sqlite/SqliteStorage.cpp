#include "sqlite/SqliteStorage.h"

#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/WorkerThread.h"
#include "files/RegularFile.h"
#include "files/StagedFile.h"
#include "sqlite/SqliteFile.h"
#include "sqlite/SqliteListReader.h"
#include "sqlite/StatementReset.h"
#include "storage/PickList.h"
#include "storage/RangeMerge.h"
#include "storage/ReadTransaction.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <optional>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

QString table()
{
    return SubscriberRecord::tableName();
}

// Why a stored value cannot be read as the text it is written back as, or nothing when it
// can. The program writes only UTF-8 texts, but another program may have written bytes that
// are no UTF-8, a BLOB or a text with a NUL inside: a CSV file would hold them as bytes that
// no import takes back, and the server refuses them.
QString notText(const SqliteStatement &statement, int column)
{
    // The storage class first: reading a BLOB as text converts it.
    switch (statement.type(column)) {
    case SQLITE_BLOB:
        return QStringLiteral("двоичные данные (BLOB), а не текст");
    case SQLITE_TEXT: {
        const QByteArrayView bytes = statement.utf8(column);
        if (bytes.contains('\0'))
            return QStringLiteral("текст с нулевым байтом внутри");
        if (!QUtf8StringView(bytes).isValidUtf8())
            return QStringLiteral("байты, которые не являются текстом UTF-8");
        break;
    }
    default:
        break;
    }
    return {};
}

// Refuses the row at this place in table order (from 1) when one of its values is no text.
void refuseNotText(const SqliteStatement &statement, qint64 place)
{
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        const QString why = notText(statement, c);
        if (why.isEmpty())
            continue;
        // The full name helps find the row, where it is itself readable.
        QString who;
        if (c != SubscriberRecord::Fio && notText(statement, SubscriberRecord::Fio).isEmpty()) {
            QString fio = statement.text(SubscriberRecord::Fio).trimmed();
            if (fio.size() > 60)
                fio = fio.left(60) + QChar(0x2026);
            if (!fio.isEmpty())
                who = QStringLiteral(" (%1)").arg(fio);
        }
        throw DataError(QStringLiteral("Строка %1 справочника%2, столбец %3: в нём %4; такое "
                                       "значение нельзя ни выгрузить, ни перенести без потерь, "
                                       "исправьте его и повторите команду")
                            .arg(place)
                            .arg(who, SubscriberRecord::name(c), why));
    }
}

// A column's value as the file holds it, type and bytes ("text:D098D0B2"). Edits compare
// these rather than texts: a value that is not valid UTF-8, or a blob, does not come through
// a QString unchanged, and would never again compare equal to what the file holds.
QString storedForm(const QString &column)
{
    return QStringLiteral("typeof(%1) || ':' || hex(%1)").arg(column);
}

// The read transaction of one connection to the file.
struct FileReads
{
    SqliteConnection &connection;
    void begin() const { connection.execute(QStringLiteral("BEGIN")); }
    void end() const { connection.execute(QStringLiteral("COMMIT")); }
};

bool exists(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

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

// How many times the two readers of the pick lists try to begin in one state of the file
// before one reader reads all the rows.
constexpr int SnapshotAttempts = 3;

// Begins the connection's read of the file as it is now, inside its read transaction.
void takeSnapshot(SqliteConnection &connection)
{
    SqliteStatement probe(connection.handle(),
                          QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(table()));
    probe.step();
}

// The file's count of commits from its header, read through the engine's own handle on the
// file (a descriptor of one's own would drop the engine's locks when closed); none when the
// file keeps a write-ahead log, whose commits the count does not follow. Needs a read lock.
std::optional<quint32> commitCounter(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return std::nullopt;
    unsigned char header[28] = {};
    if (file->pMethods->xRead(file, header, int(sizeof header), 0) != SQLITE_OK)
        return std::nullopt;
    // Bytes 18 and 19: 1 for a rollback journal, 2 for a write-ahead log.
    if (header[18] != 1 || header[19] != 1)
        return std::nullopt;
    return quint32(header[24]) << 24 | quint32(header[25]) << 16 | quint32(header[26]) << 8 |
           quint32(header[27]);
}

} // namespace

SqliteStorage::SqliteStorage(QString path) : m_path(std::move(path)) {}

SqliteStorage::~SqliteStorage()
{
    close();
    m_watch.close();
}

void SqliteStorage::open(Access access)
{
    if (m_paused && access == m_access && !m_openedFile.isEmpty() &&
        fileIdentity(m_path) == m_openedFile) {
        // The file pause() kept open is still the one under the name. Anything amiss is left
        // to a new opening below, which tells it as opening always has.
        try {
            // The table was checked at the opening; while the schema is the same, it still is.
            const qint64 schema = schemaVersion();
            if (schema != m_checkedSchema)
                SqliteFile::checkTable(m_connection.handle(), m_path);
            m_checkedSchema = schema;
            m_paused = false;
            return;
        } catch (const DataError &) {
        }
    }
    close();
    m_access = access;
    if (access == Access::Append) {
        openForAppend();
        return;
    }
    SqliteFile::checkReadable(m_path);
    try {
        m_connection.open(m_path, access == Access::ReadOnly ? SqliteConnection::Access::ReadOnly
                                                             : SqliteConnection::Access::ReadWrite);
        m_openedFile = fileIdentity(m_path);
        sqlite3 *db = m_connection.handle();
        SqliteFile::checkTable(db, m_path);
        m_checkedSchema = schemaVersion();
        // A table without rowids cannot be walked by identity; the engine's text says so.
        SqliteStatement probe(db, QStringLiteral("SELECT rowid FROM %1 WHERE 0").arg(table()));
        const QString columns = SubscriberRecord::columnList();
        m_rangeQuery = SqliteStatement(
            db,
            QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid")
                .arg(columns, table()));
        m_rowQuery = SqliteStatement(
            db, QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1").arg(columns, table()));
        m_listQuery = SqliteStatement(
            db, QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid IN (SELECT value FROM "
                               "json_each(?1)) ORDER BY rowid")
                    .arg(columns, table()));
    } catch (const DataError &error) {
        close();
        throw SqliteFile::openFailure(m_path, error);
    }
}

void SqliteStorage::openForAppend()
{
    RegularFile::check(m_path);
    if (!exists(m_path))
        throw DataError(QStringLiteral("Файл «%1» не найден").arg(m_path),
                        DataError::Kind::NotFound);
    try {
        SqliteFile::checkReadable(m_path);
        m_connection.open(m_path);
        if (m_connection.isReadOnly())
            throw DataError(QStringLiteral("Файл «%1» доступен только для чтения").arg(m_path),
                            DataError::Kind::ReadOnly);
        SqliteFile::checkTable(m_connection.handle(), m_path);
    } catch (const DataError &) {
        close();
        throw;
    }
}

void SqliteStorage::openForStatements()
{
    close();
    SqliteFile::checkReadable(m_path);
    try {
        m_connection.open(m_path, SqliteConnection::Access::ReadOnly);
    } catch (const DataError &error) {
        close();
        throw SqliteFile::openFailure(m_path, error);
    }
}

qint64 SqliteStorage::schemaVersion()
{
    SqliteStatement version(m_connection.handle(), QStringLiteral("PRAGMA schema_version"));
    return version.step() ? version.int64(0) : -1;
}

void SqliteStorage::pause()
{
    // Only a reader between its reads is kept (not one opened for statements alone, which
    // prepared none of its own): anything written or half-written is closed.
    if (!isOpen() || m_access == Access::Append || m_staged || !m_rangeQuery.isValid() ||
        !sqlite3_get_autocommit(m_connection.handle())) {
        close();
        return;
    }
    m_paused = true;
}

void SqliteStorage::close()
{
    m_paused = false;
    m_searchCount = {};
    m_searchStretch = {};
    m_foundRange = {};
    m_foundList = {};
    m_rangeQuery = {};
    m_rowQuery = {};
    m_listQuery = {};
    endSyncStatements();
    rollbackAppend();
    m_connection.close();
    // Only the temporary file goes, under its lock; the name the user gave is never removed.
    m_staged.reset();
}

void SqliteStorage::checkOpen() const
{
    if (!m_connection.isOpen())
        throw DataError(QStringLiteral("Справочник «%1» не открыт").arg(m_path),
                        DataError::Kind::Unavailable);
}

DataError SqliteStorage::writeFailure(const DataError &error) const
{
    // When the engine cannot make its journal beside a file it has open, it says only
    // "unable to open database file", which misleads: say what is wrong.
    if ((error.engineCode() & 0xff) != SQLITE_CANTOPEN)
        return error;
    return DataError(
        QStringLiteral("в папке «%1» нельзя создать файл журнала, она защищена от "
                       "записи; попросите права на запись в эту папку у "
                       "администратора (%2)")
            .arg(QDir::toNativeSeparators(QFileInfo(m_path).absolutePath()), error.engineText()),
        DataError::Kind::ReadOnly);
}

void SqliteStorage::appendRow(const SqliteStatement &statement, int firstColumn, RowBlock &rows)
{
    QByteArrayView values[SubscriberRecord::ColumnCount];
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        values[c] = statement.utf8(firstColumn + c);
    rows.appendRow(values);
}

void SqliteStorage::loadIdentities(RowIndex &index)
{
    checkOpen();
    sqlite3 *db = m_connection.handle();
    const ReadTransaction transaction(FileReads{m_connection});
    SqliteStatement count(db, QStringLiteral("SELECT count(*) FROM %1").arg(table()));
    count.step();
    fillIdentities(
        index, table(), count.int64(0),
        [&] {
            SqliteStatement low(db, QStringLiteral("SELECT min(rowid) FROM %1").arg(table()));
            SqliteStatement high(db, QStringLiteral("SELECT max(rowid) FROM %1").arg(table()));
            low.step();
            high.step();
            return std::make_pair(low.int64(0), high.int64(0));
        },
        [&](qint64 rows) {
            std::vector<qint64> rowids;
            rowids.reserve(std::size_t(rows));
            SqliteStatement all(db,
                                QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid").arg(table()));
            while (all.step())
                rowids.push_back(all.int64(0));
            return rowids;
        });
}

namespace {

QString searchWhere(const std::vector<SearchCondition> &conditions)
{
    return SearchWhereClause(
        conditions, &SubscriberRecord::name,
        [](int parameter) { return QStringLiteral("?%1").arg(parameter); },
        QLatin1StringView(" and "));
}

} // namespace

QString SqliteStorage::searchCountStatement(const std::vector<SearchCondition> &conditions)
{
    return QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(table(), searchWhere(conditions));
}

QString SqliteStorage::searchStatement(const std::vector<SearchCondition> &conditions)
{
    const int from = int(conditions.size()) + 1;
    // With an index on a searched column the rows from a rowid on are one seek away: the index
    // holds each value's rowids in order.
    return QStringLiteral("SELECT rowid FROM %1 WHERE %2 and rowid >= ?%3 ORDER BY rowid "
                          "LIMIT ?%4")
        .arg(table(), searchWhere(conditions))
        .arg(from)
        .arg(from + 1);
}

SqliteStatement &SqliteStorage::searchQuery(SqliteStatement &statement, QString &text,
                                            const QString &wanted)
{
    // A user searches by the same fields again and again: the statement is kept for the next.
    if (!statement.isValid() || text != wanted) {
        statement = SqliteStatement(m_connection.handle(), wanted);
        text = wanted;
    }
    return statement;
}

void SqliteStorage::readSearch(const std::vector<SearchCondition> &conditions, bool counted,
                               std::optional<qint64> after, int limit, SearchPage &page)
{
    checkOpen();
    // Nothing follows the largest rowid; the state is read all the same.
    const std::optional<qint64> from = firstAfter(after);
    if (!from)
        limit = 0;
    // A file kept with a rollback journal counts its commits in its header, read under the
    // same read lock as the stretch: that count names the state. A file with a write-ahead log
    // does not keep it; there the stretch is read between two looks at the engine's data
    // version, which name the state only when they agree. These looks are not the last look
    // that a write is told against (m_lastCommits).
    const auto keepLastLook =
        qScopeGuard([this, lastLook = m_lastCommits] { m_lastCommits = lastLook; });
    const bool mayLog = !m_commitsCounted.value_or(false);
    const QByteArray before = mayLog ? readToken() : QByteArray();
    std::optional<quint32> commits;
    {
        const ReadTransaction transaction(FileReads{m_connection});
        auto bindConditions = [&](SqliteStatement &statement) {
            for (std::size_t i = 0; i < conditions.size(); ++i)
                statement.bind(int(i + 1), conditions[i].value);
        };
        if (counted) {
            SqliteStatement &count =
                searchQuery(m_searchCount, m_searchCountText, searchCountStatement(conditions));
            StatementReset reset(count);
            bindConditions(count);
            count.step();
            page.total = count.int64(0);
        }
        SqliteStatement &stretch =
            searchQuery(m_searchStretch, m_searchStretchText, searchStatement(conditions));
        StatementReset reset(stretch);
        bindConditions(stretch);
        stretch.bind(int(conditions.size()) + 1, from.value_or(0));
        stretch.bind(int(conditions.size()) + 2, qint64(limit < 0 ? -1 : limit));
        if (limit > 0)
            page.ids.reserve(std::size_t(limit));
        while (stretch.step())
            page.ids.push_back(stretch.int64(0));
        commits = commitCounter(m_connection.handle());
    }
    m_commitsCounted = commits.has_value();
    if (commits) {
        page.state = "sqlite:" + m_openedFile + ":c" + QByteArray::number(*commits);
        return;
    }
    const QByteArray now = readToken();
    page.state = !before.isEmpty() && before == now ? now : QByteArray();
}

DirectoryStorage::SearchPage
SqliteStorage::searchStart(const std::vector<SearchCondition> &conditions, int limit)
{
    SearchPage page;
    readSearch(conditions, true, std::nullopt, std::max(limit, 0), page);
    return page;
}

DirectoryStorage::SearchPage
SqliteStorage::searchAfter(const std::vector<SearchCondition> &conditions,
                           std::optional<qint64> after, int limit)
{
    SearchPage page;
    readSearch(conditions, false, after, limit, page);
    return page;
}

namespace {

// " and " and the search's condition with its values bound from marker first on, or nothing
// where there are no conditions: what a read of rows by their rowids adds to check them. The
// columns are written +COLUMN, which keeps the engine from reading the rows through a searched
// column's index (all of a value's rows) instead of by the rowids named.
QString alsoHolding(const std::vector<SearchCondition> &conditions, int first)
{
    if (conditions.empty())
        return {};
    return QStringLiteral(" and ") +
           SearchWhereClause(
               conditions,
               [](int column) { return QLatin1Char('+') + SubscriberRecord::name(column); },
               [first](int parameter) { return QStringLiteral("?%1").arg(first + parameter - 1); },
               QLatin1StringView(" and "));
}

void bindFrom(SqliteStatement &statement, int first, const std::vector<SearchCondition> &conditions)
{
    for (std::size_t i = 0; i < conditions.size(); ++i)
        statement.bind(first + int(i), conditions[i].value);
}

} // namespace

int SqliteStorage::readRows(const qint64 *ids, int count,
                            const std::vector<SearchCondition> &conditions, RowBlock &rows)
{
    checkOpen();
    if (count <= 0)
        return 0;
    const QString columns = SubscriberRecord::columnList();
    // In one range scan, rows another program added in between are skipped.
    if (readAsOneRange(ids, count)) {
        SqliteStatement &range =
            conditions.empty()
                ? m_rangeQuery
                : searchQuery(m_foundRange, m_foundRangeText,
                              QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid BETWEEN ?1 AND "
                                             "?2%3 ORDER BY rowid")
                                  .arg(columns, table(), alsoHolding(conditions, 3)));
        StatementReset reset(range);
        range.bind(1, ids[0]);
        range.bind(2, ids[count - 1]);
        bindFrom(range, 3, conditions);
        RangeMerge merge(ids, count, rows);
        while (merge.wantsMore() && range.step()) {
            if (merge.take(range.int64(0)))
                appendRow(range, 1, rows);
        }
        merge.finish();
        return merge.blanks();
    }
    // Scattered, as a search finds them: in one statement, where they ascend as the view's rows
    // always do, rather than a statement step per row.
    if (std::adjacent_find(ids, ids + count, std::greater_equal<qint64>()) == ids + count) {
        QString list;
        list.reserve(count * 8);
        list += QLatin1Char('[');
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                list += QLatin1Char(',');
            list += QString::number(ids[i]);
        }
        list += QLatin1Char(']');
        SqliteStatement &listed =
            conditions.empty()
                ? m_listQuery
                : searchQuery(m_foundList, m_foundListText,
                              QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid IN (SELECT "
                                             "value FROM json_each(?1))%3 ORDER BY rowid")
                                  .arg(columns, table(), alsoHolding(conditions, 2)));
        StatementReset reset(listed);
        listed.bind(1, list);
        bindFrom(listed, 2, conditions);
        RangeMerge merge(ids, count, rows);
        while (merge.wantsMore() && listed.step()) {
            if (merge.take(listed.int64(0)))
                appendRow(listed, 1, rows);
        }
        merge.finish();
        return merge.blanks();
    }
    std::optional<SqliteStatement> holding;
    if (!conditions.empty())
        holding.emplace(m_connection.handle(),
                        QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1%3")
                            .arg(columns, table(), alsoHolding(conditions, 2)));
    SqliteStatement &one = holding ? *holding : m_rowQuery;
    int blanks = 0;
    for (int i = 0; i < count; ++i) {
        StatementReset reset(one);
        one.bind(1, ids[i]);
        bindFrom(one, 2, conditions);
        if (one.step()) {
            appendRow(one, 0, rows);
        } else {
            rows.appendBlankRow();
            ++blanks;
        }
    }
    return blanks;
}

bool SqliteStorage::readRow(qint64 id, RowValues &values, RowValues &stored)
{
    checkOpen();
    QStringList forms;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        forms << storedForm(SubscriberRecord::name(c));
    // Texts and stored forms in one statement, so that both see the same state of the row.
    SqliteStatement query(
        m_connection.handle(),
        QStringLiteral("SELECT %1, %2 FROM %3 WHERE rowid = ?1")
            .arg(SubscriberRecord::columnList(), forms.join(QLatin1String(", ")), table()));
    query.bind(1, id);
    if (!query.step())
        return false;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        values[c] = query.text(c);
        stored[c] = query.text(SubscriberRecord::ColumnCount + c);
    }
    return true;
}

QString SqliteStorage::storedFormOfText(const QString &text) const
{
    // As storedForm() reads it back: the type, then the UTF-8 bytes in upper-case hex.
    if (text.isNull())
        return QStringLiteral("null:");
    return QStringLiteral("text:") + QString::fromLatin1(text.toUtf8().toHex().toUpper());
}

qint64 SqliteStorage::insertRow(const RowValues &values)
{
    checkOpen();
    m_lastWrite = {};
    try {
        SqliteStatement statement(
            m_connection.handle(),
            insertStatement(table(), SubscriberRecord::columnList(), QLatin1Char('?')));
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            statement.bind(c + 1, values[c]);
        statement.run();
    } catch (const DataError &error) {
        throw writeFailure(error);
    }
    const qint64 id = sqlite3_last_insert_rowid(m_connection.handle());
    stampWrite();
    return id;
}

bool SqliteStorage::updateRow(qint64 id, unsigned changed, const RowValues &values,
                              const RowValues &stored)
{
    checkOpen();
    // Only the changed columns are written, and only when the row still holds what was read
    // when editing began: another program's change is never overwritten unseen.
    QStringList sets;
    QStringList checks;
    int parameter = 1;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (changed & (1u << c))
            sets << QStringLiteral("%1 = ?%2").arg(SubscriberRecord::name(c)).arg(parameter++);
    }
    if (sets.isEmpty())
        return true;
    const int rowidParameter = parameter++;
    m_lastWrite = {};
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        checks << QStringLiteral("%1 = ?%2")
                      .arg(storedForm(SubscriberRecord::name(c)))
                      .arg(parameter++);
    try {
        SqliteStatement statement(m_connection.handle(),
                                  QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3 AND %4")
                                      .arg(table(), sets.join(QLatin1String(", ")))
                                      .arg(rowidParameter)
                                      .arg(checks.join(QLatin1String(" AND "))));
        parameter = 1;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            if (changed & (1u << c))
                statement.bind(parameter++, values[c]);
        }
        statement.bind(parameter++, id);
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            statement.bind(parameter++, stored[c]);
        statement.run();
    } catch (const DataError &error) {
        throw writeFailure(error);
    }
    if (sqlite3_changes(m_connection.handle()) != 1)
        return false;
    stampWrite();
    return true;
}

bool SqliteStorage::deleteRow(qint64 id, const RowBlock &shown, int shownRow)
{
    checkOpen();
    m_lastWrite = {};
    QStringList checks;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        checks << QStringLiteral("CAST(%1 AS TEXT) IS ?%2 COLLATE BINARY")
                      .arg(SubscriberRecord::name(c))
                      .arg(c + 2);
    try {
        SqliteStatement statement(m_connection.handle(),
                                  QStringLiteral("DELETE FROM %1 WHERE rowid = ?1 AND %2")
                                      .arg(table(), checks.join(QLatin1String(" AND "))));
        statement.bind(1, id);
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            statement.bindUtf8(c + 2, shown.utf8(shownRow, c), shown.isNull(shownRow, c));
        statement.run();
    } catch (const DataError &error) {
        throw writeFailure(error);
    }
    if (sqlite3_changes(m_connection.handle()) != 1)
        return false;
    stampWrite();
    return true;
}

void SqliteStorage::select(const QString &text, const QStringList &values, RowBlock &rows)
{
    checkOpen();
    SqliteStatement statement(m_connection.handle(), text);
    if (statement.parameterCount() != values.size())
        throw DataError(QStringLiteral("Запрос ждёт %1 значений, а передано %2")
                            .arg(statement.parameterCount())
                            .arg(values.size()));
    for (int i = 0; i < values.size(); ++i)
        statement.bind(i + 1, values[i]);
    appendSelected(
        statement.columnCount(), [&](int c) { return statement.columnName(c); },
        [&] { return statement.step(); }, [&](int c) { return statement.utf8(c); }, rows);
}

bool SqliteStorage::distinctValues(const RowIndex &rows, const std::vector<int> &columns,
                                   std::vector<PickList *> &lists)
{
    checkOpen();
    try {
        if (rows.count() == 0)
            return true;
        SqliteConnection second;
        if (rows.count() >= 2 && openSecondReader(second)) {
            for (int attempt = 0; attempt < SnapshotAttempts; ++attempt) {
                if (readInHalves(second, rows, columns, lists))
                    return true;
            }
        }
        // One reader for all the rows, in one read transaction.
        SqliteListReader reader(m_connection.handle(), columns);
        {
            const ReadTransaction transaction(FileReads{m_connection});
            const std::atomic<bool> never{false};
            reader.read(rows, 0, rows.count(), never);
        }
        for (std::size_t c = 0; c < lists.size(); ++c)
            reader.addTo(c, *lists[c]);
    } catch (const DataError &error) {
        throw error.explained(QStringLiteral("Не удалось прочитать записи справочника"));
    }
    return true;
}

bool SqliteStorage::openSecondReader(SqliteConnection &reader) const
{
    // The name must stand for the file this storage has open before and after the opening, so
    // that both readers read the same file.
    if (m_openedFile.isEmpty() || fileIdentity(m_path) != m_openedFile)
        return false;
    try {
        reader.open(m_path, SqliteConnection::Access::ReadOnly);
    } catch (const DataError &) {
        return false;
    }
    if (fileIdentity(m_path) != m_openedFile) {
        reader.close();
        return false;
    }
    // This reader never waits for a lock: a writer may be waiting for the first reader to end,
    // and would wait for this one in turn. A refusal is tried again.
    sqlite3_busy_timeout(reader.handle(), 0);
    return true;
}

bool SqliteStorage::readInHalves(SqliteConnection &second, const RowIndex &rows,
                                 const std::vector<int> &columns, std::vector<PickList *> &lists)
{
    const int count = rows.count();
    const int middle = count / 2;
    std::optional<SqliteListReader> early;
    std::optional<SqliteListReader> late;
    {
        // Each reader reads the state of the file its read transaction began in. When no other
        // connection committed between a look before the first began and one after the second
        // began, the two began in the same state.
        const QByteArray before = changeToken();
        if (before.isEmpty())
            return false;
        const ReadTransaction earlyRead(FileReads{m_connection});
        takeSnapshot(m_connection);
        early.emplace(m_connection.handle(), columns);
        std::optional<ReadTransaction<FileReads>> lateRead;
        try {
            lateRead.emplace(FileReads{second});
            takeSnapshot(second);
            late.emplace(second.handle(), columns);
        } catch (const DataError &) {
            return false; // a writer holds the file: try again once it has done
        }
        if (changeToken() != before)
            return false;
        std::atomic<bool> stop{false};
        WorkerThread worker([&] {
            try {
                late->read(rows, middle, count, stop);
            } catch (...) {
                stop = true;
                throw;
            }
        });
        try {
            early->read(rows, 0, middle, stop);
        } catch (...) {
            stop = true;
            throw;
        }
        worker.wait();
    } // the reads end here, before the lists are made: the file is free for writers again
    // Each list takes the early half's texts, then the late half's. The two threads share the
    // columns out, the one with the most bytes first, each taking the next as it gets free.
    std::vector<std::size_t> order(columns.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return early->bytes(a) + late->bytes(a) > early->bytes(b) + late->bytes(b);
    });
    std::atomic<std::size_t> next{0};
    const auto fill = [&] {
        for (std::size_t i = next++; i < order.size(); i = next++) {
            early->addTo(order[i], *lists[order[i]]);
            late->addTo(order[i], *lists[order[i]]);
        }
    };
    WorkerThread worker(fill);
    fill();
    worker.wait();
    return true;
}

QByteArray SqliteStorage::changeToken()
{
    m_lastCommits.reset();
    m_lastToken = readToken();
    return m_lastToken;
}

QByteArray SqliteStorage::readToken()
{
    if (!isOpen())
        return {};
    // Another file put in place of the one this storage reads cannot be watched.
    const QByteArray file = fileIdentity(m_path);
    if (file.isEmpty() || file != m_openedFile)
        return {};
    try {
        if (!m_watch.isOpen() || m_watchedFile != file) {
            m_watch.open(m_path, SqliteConnection::Access::ReadOnly);
            m_watchedFile = file;
            ++m_watchOpenings;
        }
        const QByteArray opening = "sqlite:" + QByteArray::number(m_watchOpenings) + ':';
        // A file kept with a rollback journal counts its commits in its header, one for each;
        // the count is read under the read lock, so that no commit is half made meanwhile.
        // (With a write-ahead log the header is not kept up to date: the engine's own data
        // version tells that the file changed, not how often.)
        {
            m_watch.execute(QStringLiteral("BEGIN"));
            std::optional<quint32> counted;
            try {
                takeSnapshot(m_watch);
                counted = commitCounter(m_watch.handle());
            } catch (const DataError &) {
                m_watch.execute(QStringLiteral("ROLLBACK"));
                throw;
            }
            m_watch.execute(QStringLiteral("COMMIT"));
            if (counted) {
                m_lastCommits = counted;
                return opening + 'c' + QByteArray::number(*counted);
            }
        }
        SqliteStatement version(m_watch.handle(), QStringLiteral("PRAGMA data_version"));
        if (!version.step())
            return {};
        return opening + QByteArray::number(version.int64(0));
    } catch (const DataError &) {
        m_watch.close();
        return {};
    }
}

void SqliteStorage::stampWrite()
{
    const QByteArray before = m_lastToken;
    const std::optional<quint32> commitsBefore = m_lastCommits;
    const QByteArray after = changeToken();
    // One commit more than at the last look: this write's own, and nobody else's.
    if (!before.isEmpty() && commitsBefore && m_lastCommits &&
        *m_lastCommits == quint32(*commitsBefore + 1))
        m_lastWrite = {before, after};
}

std::optional<qint64> SqliteStorage::firstRowHolding(int column, QByteArrayView text)
{
    checkOpen();
    try {
        // With the column's index (its rowids in order beside each value) this is one seek.
        SqliteStatement statement(
            m_connection.handle(),
            QStringLiteral("SELECT min(rowid) FROM %1 WHERE %2 = ?1 COLLATE BINARY")
                .arg(table(), SubscriberRecord::name(column)));
        statement.bindUtf8(1, text, false);
        if (!statement.step() || statement.isNull(0))
            return std::nullopt;
        return statement.int64(0);
    } catch (const DataError &error) {
        throw error.explained(QStringLiteral("Не удалось прочитать записи справочника"));
    }
}

void SqliteStorage::create(IfMadeMeanwhile meanwhile)
{
    close();
    RegularFile::check(m_path);
    if (exists(m_path)) {
        // Another run made the directory since the caller found none there: the rows go into
        // it, as they would had it appeared while this one was being made.
        if (meanwhile == IfMadeMeanwhile::AddToIt) {
            open(Access::Append);
            m_addedToOneMadeMeanwhile = true;
            return;
        }
        throw DataError(QStringLiteral("Файл «%1» уже существует").arg(m_path));
    }
    // Made under a temporary name beside its own and put in place only by commitAppend(), so
    // that the name never holds a half-made file and nothing that appears there meanwhile is
    // replaced or removed.
    m_staged = std::make_unique<StagedFile>(m_path);
    m_addIfMadeMeanwhile = meanwhile == IfMadeMeanwhile::AddToIt;
    m_addedToOneMadeMeanwhile = false;
    try {
        try {
            m_connection.open(m_staged->path());
        } catch (const DataError &error) {
            // The text names the temporary file; say the same of the one the user gave.
            QString text = error.message();
            text.replace(m_staged->path(), m_path);
            throw error.reworded(text);
        }
        beginWrite();
        m_connection.execute(SubscriberRecord::createTableStatement());
    } catch (const DataError &) {
        close();
        throw;
    }
}

void SqliteStorage::beginWrite()
{
    try {
        // Take the write lock now, so that a directory in use fails before any work is done;
        // it keeps every other writer out until the transaction ends.
        m_connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("%1: %2").arg(m_path, error.message()));
    }
}

void SqliteStorage::makeIndex(int column)
{
    // A name that something else in the file bears is told, naming it, instead of the engine's
    // bare refusal; the transaction then makes nothing.
    SqliteStatement taken(m_connection.handle(),
                          QStringLiteral("SELECT type, tbl_name FROM sqlite_master "
                                         "WHERE name = ?1 COLLATE NOCASE"));
    taken.bind(1, indexName(column));
    if (taken.step()) {
        const QString type = taken.text(0);
        const QString what = type == QLatin1String("index")
                                 ? QStringLiteral("индекс таблицы \"%1\"").arg(taken.text(1))
                             : type == QLatin1String("table") ? QStringLiteral("таблица")
                             : type == QLatin1String("view") ? QStringLiteral("представление")
                             : type == QLatin1String("trigger") ? QStringLiteral("триггер")
                                                                : QStringLiteral("объект");
        throw DataError(QStringLiteral("Индексы поиска не созданы: имя \"%1\" уже занято (%2). "
                                       "Переименуйте или удалите этот объект и повторите команду")
                            .arg(indexName(column), what));
    }
    m_connection.execute(QStringLiteral("CREATE INDEX \"%1\" ON %2 (%3)")
                             .arg(indexName(column), table(), SubscriberRecord::name(column)));
}

std::vector<int> SqliteStorage::indexedColumns()
{
    checkOpen();
    // An index serves an equality search on its first column unless it is partial or its
    // first column is an expression.
    SqliteStatement indexes(
        m_connection.handle(),
        QStringLiteral("SELECT ii.name FROM pragma_index_list(?1) AS il, "
                       "pragma_index_xinfo(il.name) AS ii "
                       "WHERE il.partial = 0 AND ii.seqno = 0 AND ii.cid >= 0"));
    indexes.bind(1, SubscriberRecord::tableName());
    std::vector<bool> leads(SubscriberRecord::ColumnCount, false);
    while (indexes.step()) {
        const int column = SubscriberRecord::indexOf(indexes.text(0));
        if (column >= 0)
            leads[std::size_t(column)] = true;
    }
    return searchColumnsWhere([&](int column) { return leads[std::size_t(column)]; });
}

int SqliteStorage::addIndexes(const std::function<void(int made, int missing)> &progress)
{
    checkOpen();
    beginWrite();
    int made = 0;
    try {
        const std::vector<int> indexed = indexedColumns();
        const std::vector<int> missing = searchColumnsWhere([&](int column) {
            return std::find(indexed.begin(), indexed.end(), column) == indexed.end();
        });
        for (const int column : missing) {
            makeIndex(column);
            ++made;
            if (progress)
                progress(made, int(missing.size()));
        }
        m_connection.execute(QStringLiteral("COMMIT"));
    } catch (const DataError &error) {
        try {
            m_connection.execute(QStringLiteral("ROLLBACK"));
        } catch (const DataError &) {
            // The transaction ends with the connection.
        }
        throw error.reworded(QStringLiteral("%1: %2").arg(m_path, error.message()));
    }
    return made;
}

void SqliteStorage::beginAppend()
{
    startAppend(false);
}

bool SqliteStorage::beginAppendIfEmpty()
{
    return startAppend(true);
}

bool SqliteStorage::startAppend(bool onlyIfEmpty)
{
    checkOpen();
    // create() began the transaction that made the table.
    if (sqlite3_get_autocommit(m_connection.handle()))
        beginWrite();
    try {
        if (onlyIfEmpty) {
            SqliteStatement rows(m_connection.handle(),
                                 QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(table()));
            if (rows.step() && rows.int64(0) != 0) {
                rows = {};
                rollbackAppend();
                return false;
            }
        }
        m_append = SqliteStatement(
            m_connection.handle(),
            insertStatement(table(), SubscriberRecord::columnList(), QLatin1Char('?')));
    } catch (const DataError &) {
        rollbackAppend();
        throw;
    }
    return true;
}

void SqliteStorage::appendRow(const Utf8Row &values)
{
    if (!m_append.isValid())
        throw DataError(QStringLiteral("Добавление строк не начато"));
    // The values are stepped before the call returns, so the engine need not copy them.
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        m_append.bindUnowned(c + 1, values[c]);
    m_append.run();
}

void SqliteStorage::commitAppend()
{
    if (!m_append.isValid())
        throw DataError(QStringLiteral("Добавление строк не начато"));
    m_append = {};
    finishWrite();
}

void SqliteStorage::finishWrite()
{
    try {
        // A new directory gets the search's indexes after its rows, which is faster than
        // keeping them up row by row, and in the same transaction.
        if (m_staged) {
            for (const SubscriberRecord::Column column : SearchCriteria::columns())
                makeIndex(column);
        }
        m_connection.execute(QStringLiteral("COMMIT"));
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("%1: %2").arg(m_path, error.message()));
    }
    if (!m_staged)
        return;
    m_connection.close();
    if (!m_staged->place()) {
        if (!m_addIfMadeMeanwhile)
            throw DataError(QStringLiteral("Файл «%1» появился, пока создавался новый справочник; "
                                           "он не изменён, а новый справочник не записан")
                                .arg(m_path));
        addToTheFileThatAppeared();
    }
    m_staged.reset();
}

// Another run made the directory while this one filled its own: the rows go into that one,
// as they would have had it been there from the start.
void SqliteStorage::addToTheFileThatAppeared()
{
    SqliteConnection staged;
    staged.open(m_staged->path(), SqliteConnection::Access::ReadOnly);
    SqliteStatement select(staged.handle(), QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                                .arg(SubscriberRecord::columnList(), table()));
    SqliteStorage existing(m_path);
    existing.open(Access::Append);
    existing.beginAppend();
    Utf8Row row;
    while (select.step()) {
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            row[c] = select.value(c);
        existing.appendRow(row);
    }
    existing.commitAppend();
    m_addedToOneMadeMeanwhile = true;
}

void SqliteStorage::rollbackAppend()
{
    m_append = {};
    endSyncStatements();
    if (!m_connection.isOpen() || sqlite3_get_autocommit(m_connection.handle()))
        return;
    try {
        m_connection.execute(QStringLiteral("ROLLBACK"));
    } catch (const DataError &) {
        // The engine rolls back on its own when the connection closes.
    }
}

void SqliteStorage::readAll(int pageRows, const std::function<void(const RowBlock &rows)> &page)
{
    checkOpen();
    const ReadTransaction transaction(FileReads{m_connection});
    SqliteStatement statement(m_connection.handle(),
                              QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                  .arg(SubscriberRecord::columnList(), table()));
    readPages(statement, pageRows, true, page);
}

void SqliteStorage::readFound(const std::vector<SearchCondition> &conditions, int pageRows,
                              const std::function<void(qint64 rows)> &counted,
                              const std::function<void(const RowBlock &rows)> &page)
{
    checkOpen();
    // The count and the rows under one read lock (or, with a write-ahead log, in one snapshot).
    const ReadTransaction transaction(FileReads{m_connection});
    const QString where =
        conditions.empty() ? QString() : QStringLiteral(" WHERE ") + searchWhere(conditions);
    sqlite3 *db = m_connection.handle();
    if (counted) {
        SqliteStatement count(db, QStringLiteral("SELECT count(*) FROM %1%2").arg(table(), where));
        bindFrom(count, 1, conditions);
        count.step();
        counted(count.int64(0));
    }
    SqliteStatement statement(db, QStringLiteral("SELECT %1 FROM %2%3 ORDER BY rowid")
                                      .arg(SubscriberRecord::columnList(), table(), where));
    bindFrom(statement, 1, conditions);
    readPages(statement, pageRows, false, page);
}

void SqliteStorage::readPages(SqliteStatement &statement, int pageRows, bool refuse,
                              const std::function<void(const RowBlock &rows)> &page)
{
    RowBlock rows(SubscriberRecord::ColumnCount);
    qint64 place = 0;
    while (statement.step()) {
        if (refuse)
            refuseNotText(statement, ++place);
        appendRow(statement, 0, rows);
        if (rows.rowCount() >= pageRows) {
            page(rows);
            rows.clear();
        }
    }
    if (rows.rowCount() > 0)
        page(rows);
}

namespace {

QString syncTable()
{
    return QLatin1Char('"') + DirectoryStorage::syncTableName() + QLatin1Char('"');
}

// The keys a sync has seen, in the connection's temporary schema: never in the file.
const char *const SeenTable = "temp.kelvo_sync_seen";

} // namespace

void SqliteStorage::beginSync()
{
    checkOpen();
    endSyncStatements();
    // create() began the transaction that made the table.
    if (sqlite3_get_autocommit(m_connection.handle()))
        beginWrite();
    try {
        m_connection.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (key TEXT "
                                            "PRIMARY KEY) WITHOUT ROWID")
                                 .arg(QLatin1String(SeenTable)));
        m_connection.execute(QStringLiteral("DELETE FROM %1").arg(QLatin1String(SeenTable)));
        SqliteStatement side(m_connection.handle(),
                             QStringLiteral("SELECT 1 FROM main.sqlite_schema WHERE type = "
                                            "'table' AND name = ?1"));
        side.bind(1, syncTableName());
        m_syncTableExists = side.step();
    } catch (const DataError &error) {
        rollbackAppend();
        throw error.reworded(QStringLiteral("%1: %2").arg(m_path, error.message()));
    }
}

std::vector<DirectoryStorage::SyncedRow> SqliteStorage::findSynced(const QStringList &keys)
{
    checkOpen();
    std::vector<SyncedRow> found;
    // Prepared once for the sync: a statement a key costs more to prepare than to run.
    if (!m_syncSeen.isValid())
        m_syncSeen = SqliteStatement(m_connection.handle(),
                                     QStringLiteral("INSERT OR IGNORE INTO %1 (key) VALUES (?1)")
                                         .arg(QLatin1String(SeenTable)));
    if (m_syncTableExists && !m_syncFind.isValid())
        m_syncFind = SqliteStatement(
            m_connection.handle(),
            QStringLiteral("SELECT s.\"SIGN\", r.rowid, %1 FROM %2 AS s JOIN %3 AS r ON r.rowid = "
                           "s.\"ID\" WHERE s.\"KEY\" = ?1")
                .arg(SubscriberRecord::columnList(), syncTable(), table()));
    for (const QString &key : keys) {
        m_syncSeen.bind(1, key);
        m_syncSeen.run();
        if (!m_syncFind.isValid())
            continue;
        const StatementReset reset(m_syncFind);
        m_syncFind.bind(1, key);
        if (m_syncFind.step()) {
            SyncedRow synced{key, m_syncFind.int64(1), {}};
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                synced.values[std::size_t(c)] = m_syncFind.text(c + 2);
            if (syncSignature(synced.values) == m_syncFind.text(0))
                found.push_back(std::move(synced));
        }
    }
    return found;
}

void SqliteStorage::linkSynced(const QString &key, qint64 id, const RowValues &values)
{
    if (!m_syncLink.isValid())
        m_syncLink = SqliteStatement(
            m_connection.handle(),
            QStringLiteral("INSERT INTO %1 (\"KEY\", \"ID\", \"SIGN\") VALUES (?1, ?2, ?3) ON "
                           "CONFLICT (\"KEY\") DO UPDATE SET \"ID\" = excluded.\"ID\", \"SIGN\" = "
                           "excluded.\"SIGN\"")
                .arg(syncTable()));
    m_syncLink.bind(1, key);
    m_syncLink.bind(2, id);
    m_syncLink.bind(3, syncSignature(values));
    m_syncLink.run();
}

qint64 SqliteStorage::insertSynced(const QString &key, const RowValues &values)
{
    checkOpen();
    try {
        if (!m_syncTableExists) {
            m_connection.execute(
                QStringLiteral("CREATE TABLE %1 (\"KEY\" TEXT PRIMARY KEY, \"ID\" INTEGER NOT "
                               "NULL, \"SIGN\" TEXT NOT NULL)")
                    .arg(syncTable()));
            m_syncTableExists = true;
        }
        if (!m_syncInsert.isValid())
            m_syncInsert = SqliteStatement(
                m_connection.handle(),
                insertStatement(table(), SubscriberRecord::columnList(), QLatin1Char('?')));
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            m_syncInsert.bind(c + 1, values[std::size_t(c)]);
        m_syncInsert.run();
        const qint64 id = sqlite3_last_insert_rowid(m_connection.handle());
        linkSynced(key, id, values);
        return id;
    } catch (const DataError &error) {
        throw writeFailure(error);
    }
}

void SqliteStorage::updateSynced(const QString &key, qint64 id, unsigned changed,
                                 const RowValues &values)
{
    checkOpen();
    QStringList sets;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (changed & (1u << c))
            sets << QStringLiteral("%1 = ?%2").arg(SubscriberRecord::name(c)).arg(c + 2);
    }
    if (sets.isEmpty())
        return;
    try {
        SqliteStatement statement(m_connection.handle(),
                                  QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?1")
                                      .arg(table(), sets.join(QLatin1String(", "))));
        statement.bind(1, id);
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            if (changed & (1u << c))
                statement.bind(c + 2, values[std::size_t(c)]);
        }
        statement.run();
        linkSynced(key, id, values);
    } catch (const DataError &error) {
        throw writeFailure(error);
    }
}

qint64 SqliteStorage::removeUnseen(bool apply,
                                   const std::function<void(const RowValues &values)> &removed)
{
    checkOpen();
    if (!m_syncTableExists)
        return 0;
    const QString unseen = QStringLiteral("NOT EXISTS (SELECT 1 FROM %1 WHERE key = s.\"KEY\")")
                               .arg(QLatin1String(SeenTable));
    std::vector<qint64> ids;
    bool unseenKeys = false;
    {
        SqliteStatement rows(
            m_connection.handle(),
            QStringLiteral("SELECT s.\"SIGN\", r.rowid, %1 FROM %2 AS s LEFT "
                           "JOIN %3 AS r ON r.rowid = s.\"ID\" WHERE %4 ORDER "
                           "BY s.\"ID\"")
                .arg(SubscriberRecord::columnList(), syncTable(), table(), unseen));
        while (rows.step()) {
            unseenKeys = true;
            if (rows.isNull(1))
                continue; // the row was deleted by hand; only its key is left
            RowValues values;
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                values[std::size_t(c)] = rows.text(c + 2);
            if (syncSignature(values) != rows.text(0))
                continue; // changed by hand since: no longer the sync's
            ids.push_back(rows.int64(1));
            if (removed)
                removed(values);
        }
    }
    if (!apply || !unseenKeys)
        return qint64(ids.size());
    try {
        if (!ids.empty()) {
            SqliteStatement remove(m_connection.handle(),
                                   QStringLiteral("DELETE FROM %1 WHERE rowid = ?1").arg(table()));
            for (const qint64 id : ids) {
                remove.bind(1, id);
                remove.run();
            }
        }
        m_connection.execute(
            QStringLiteral("DELETE FROM %1 AS s WHERE %2").arg(syncTable(), unseen));
    } catch (const DataError &error) {
        throw writeFailure(error);
    }
    return qint64(ids.size());
}

void SqliteStorage::commitSync()
{
    checkOpen();
    if (sqlite3_get_autocommit(m_connection.handle()))
        throw DataError(QStringLiteral("Синхронизация не начата"));
    endSyncStatements();
    try {
        m_connection.execute(
            QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(SeenTable)));
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("%1: %2").arg(m_path, error.message()));
    }
    finishWrite();
}

void SqliteStorage::endSyncStatements()
{
    m_syncSeen = {};
    m_syncFind = {};
    m_syncInsert = {};
    m_syncLink = {};
}
