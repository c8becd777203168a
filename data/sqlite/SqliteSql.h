#pragma once

#include "core/SearchStatement.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

class RowBlock;
class SqliteConnection;
class SqliteStatement;
struct sqlite3;

// How the file engine's statements name the table and its search, and what its roles share in
// reading the file.
namespace SqliteSql {

QString table();
// A column's value as the file holds it, type and bytes ("text:D098D0B2"). Edits compare
// these rather than texts: a value that is not valid UTF-8, or a blob, does not come through
// a QString unchanged, and would never again compare equal to what the file holds.
QString storedForm(const QString &column);
// The search's condition, its values bound as ?1, ?2, … in the conditions' order.
QString searchWhere(const std::vector<SearchCondition> &conditions);
// The statements a search runs, its values bound as ?1, ?2, … in the conditions' order: the
// count of the rows it finds, and a stretch of their rowids, those from the rowid bound next
// on, as many as the number after that (all for -1).
QString searchCountStatement(const std::vector<SearchCondition> &conditions);
QString searchStatement(const std::vector<SearchCondition> &conditions);
// Binds the conditions' values from marker first on.
void bindFrom(SqliteStatement &statement, int first,
              const std::vector<SearchCondition> &conditions);
// Appends the eight values of the statement's row, from its column firstColumn on.
void appendRow(const SqliteStatement &statement, int firstColumn, RowBlock &rows);

// Whether anything is at the path, a link to nothing included.
bool exists(const QString &path);
// The file a name stands for now (device and inode), empty when there is none: tells a file
// replaced under the same name from the one that was there.
QByteArray fileIdentity(const QString &fileName);
// Begins the connection's read of the file as it is now, inside its read transaction.
void takeSnapshot(SqliteConnection &connection);
// The file's count of commits from its header, read through the engine's own handle on the
// file (a descriptor of one's own would drop the engine's locks when closed); none when the
// file keeps a write-ahead log, whose commits the count does not follow. Needs a read lock.
std::optional<quint32> commitCounter(sqlite3 *db);

// The read transaction of one connection to the file: see ReadTransaction.
struct FileReads
{
    SqliteConnection &connection;
    void begin() const;
    void end() const;
};

} // namespace SqliteSql
