/*
 * Builds the search's SQL and holds the low-level reads of the database file. Both search
 * statements take their condition from searchWhere(), and bindFrom() fills its markers. For the
 * commit count a transaction is begun, takeSnapshot() makes it take its read lock, and only then
 * may commitCounter() read the header.
 */
#include "sqlite/SqliteSql.h"

#include "core/SubscriberRecord.h"
#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteStatement.h"
#include "storage/RowBlock.h"

#include <QFile>

#include <sqlite3.h>
#include <sys/stat.h>

namespace SqliteSql {

QString table()
{
    return SubscriberRecord::tableName();
}

QString storedForm(const QString &column)
{
    // The type prefix keeps apart values whose bytes look alike: NULL gives "null:" and an empty
    // text "text:", while the integer 5 gives "integer:35", the hex of its digit.
    return QStringLiteral("typeof(%1) || ':' || hex(%1)").arg(column);
}

QString searchWhere(const std::vector<SearchCondition> &conditions)
{
    return SearchWhereClause(
        conditions, &SubscriberRecord::name,
        [](int parameter) { return QStringLiteral("?%1").arg(parameter); },
        QLatin1StringView(" and "));
}

QString searchCountStatement(const std::vector<SearchCondition> &conditions)
{
    return QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(table(), searchWhere(conditions));
}

QString searchStatement(const std::vector<SearchCondition> &conditions)
{
    // The markers after the conditions' own: with two conditions the first rowid is ?3 and the
    // limit ?4. The bound is inclusive, so going on after rowid 7 means binding 8.
    const int from = int(conditions.size()) + 1;
    // With an index on a searched column the rows from a rowid on are one seek away: the index
    // holds each value's rowids in order.
    return QStringLiteral("SELECT rowid FROM %1 WHERE %2 and rowid >= ?%3 ORDER BY rowid "
                          "LIMIT ?%4")
        .arg(table(), searchWhere(conditions))
        .arg(from)
        .arg(from + 1);
}

void bindFrom(SqliteStatement &statement, int first, const std::vector<SearchCondition> &conditions)
{
    for (std::size_t i = 0; i < conditions.size(); ++i)
        statement.bind(first + int(i), conditions[i].value);
}

void appendRow(const SqliteStatement &statement, int firstColumn, RowBlock &rows)
{
    // These are views, so the bytes behind them must stay in place until appendRow() returns; the
    // statement must not step in between.
    QByteArrayView values[SubscriberRecord::ColumnCount];
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        values[c] = statement.utf8(firstColumn + c);
    rows.appendRow(values);
}

bool exists(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QByteArray fileIdentity(const QString &fileName)
{
    struct stat info
    {};
    // Unlike lstat in exists(), stat follows links, so a link and its target share one identity,
    // such as "2049:131". Any failure gives the empty result.
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return {};
    return QByteArray::number(quint64(info.st_dev)) + ':' +
           QByteArray::number(quint64(info.st_ino));
}

void takeSnapshot(SqliteConnection &connection)
{
    SqliteStatement probe(connection.handle(),
                          QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(table()));
    // A plain BEGIN takes no lock until the first read, which this step makes. Its result does not
    // matter, as an empty table is read too; the open transaction keeps the lock after the
    // statement is gone.
    probe.step();
}

std::optional<quint32> commitCounter(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    // The handle stays the engine's own and is not closed here.
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return std::nullopt;
    // 28 bytes reach just past the counter in bytes 24 to 27; a shorter file fails the read and
    // gives no count.
    unsigned char header[28] = {};
    if (file->pMethods->xRead(file, header, int(sizeof header), 0) != SQLITE_OK)
        return std::nullopt;
    // Bytes 18 and 19: 1 for a rollback journal, 2 for a write-ahead log.
    if (header[18] != 1 || header[19] != 1)
        return std::nullopt;
    // Big-endian: 00 00 01 02 gives 258. Each byte is widened first, so the shift by 24 cannot run
    // into a sign bit.
    return quint32(header[24]) << 24 | quint32(header[25]) << 16 | quint32(header[26]) << 8 |
           quint32(header[27]);
}

void FileReads::begin() const
{
    connection.execute(QStringLiteral("BEGIN"));
}

void FileReads::end() const
{
    connection.execute(QStringLiteral("COMMIT"));
}

} // namespace SqliteSql
