#pragma once

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

#include <cstdint>
#include <vector>

// The same results as the program's operations, obtained with SQLite's C API directly: the
// least the engine needs for the work, against which the program's cost is measured.
namespace Floor {

// Rows counted, then the first row read.
std::int64_t countAndFirstRow(const QString &file);
// A connection of the floor's own, for the operations whose cost excludes opening.
sqlite3 *open(const QString &file);
void close(sqlite3 *db);

// One scan reading the texts of the given columns of every row; returns bytes seen.
std::int64_t scan(sqlite3 *db, const char *columns);
// The statement with its values stepped to its end; reads the texts when asked. Returns rows.
std::int64_t stepStatement(const QString &file, const QString &statement,
                           const std::vector<QString> &values, bool readTexts);
// A statement reading every column of the rows with rowids from ?1 to ?2.
// A search as a hand-written client answers it: the count of the rows of a department and the
// first screenful of them (40 rows, every column) in table order, through the search's index,
// or with every index ignored (indexed false), as a table without them is read.
std::int64_t searchFirstScreen(sqlite3 *db, const QString &department, bool indexed);

sqlite3_stmt *prepareRange(sqlite3 *db);
// The rows with rowids from..to read with that statement; returns bytes seen.
std::int64_t readRange(sqlite3_stmt *range, std::int64_t from, std::int64_t to);
void finalize(sqlite3_stmt *stmt);
// The rowids of the rows at positions [from, from + count) in natural order.
std::vector<std::int64_t> rowidsAt(const QString &file, std::int64_t from, int count);
// One UPDATE of one column of one row.
// Runs statements that return no rows.
void execute(sqlite3 *db, const QString &statements);
void updateOne(sqlite3 *db, std::int64_t rowid, const QString &column, const QString &value);

} // namespace Floor
