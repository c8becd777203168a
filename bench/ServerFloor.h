#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct pg_conn;

// The same results as the program's operations on a PostgreSQL server, obtained with libpq
// directly: the statements the program sends, or the one statement that gives the result, on a
// connection of the floor's own. Also the bench's own work on the server: databases per size and
// the checks after a load run. Every failure throws std::runtime_error with the server's text.
namespace ServerFloor {

// A connection string naming the database on the server that base names (any of libpq's forms,
// empty for the libpq environment), base's other settings kept.
QString withDatabase(const QString &base, const QString &database);

pg_conn *connect(const QString &directory);
void finish(pg_conn *conn);
// Runs a statement with text parameters; returns the number of rows it gave or changed.
std::int64_t exec(pg_conn *conn, const QString &sql, const QStringList &values = {});

// On the server that base names: whether a database is there, and making and dropping one.
bool databaseExists(const QString &base, const QString &database);
void createDatabase(const QString &base, const QString &database);
void dropDatabase(const QString &base, const QString &database);

// Connects, counts the rows and reads the first, as opening the table needs.
std::int64_t countAndFirstRow(const QString &directory);
// One statement reading the given columns of every row in natural order; returns bytes seen.
std::int64_t scan(pg_conn *conn, const char *columns);
// The statements that give the distinct values of the seven searched columns in order of first
// occurrence, one a column, as the server is asked for the pick lists; returns values seen.
std::int64_t distinctValues(pg_conn *conn);
// The identities of the rows whose department is the value, in natural order; returns rows.
std::int64_t searchIdentities(pg_conn *conn, const QString &department);
// Prepares a statement reading every column of the rows with identities from $1 to $2.
// A search as a hand-written client answers it: the count of the rows of a department and the
// first screenful of them (40 rows) in table order, through the search's index, or with the
// server told to use no index (indexed false), as a table without them is read.
std::int64_t searchFirstScreen(pg_conn *conn, const QString &department, bool indexed);

void prepareRange(pg_conn *conn);
// The rows with identities from..to read with that statement; returns bytes seen.
std::int64_t readRange(pg_conn *conn, std::int64_t from, std::int64_t to);
// The identities of the rows at positions [from, from + count) in natural order.
std::vector<std::int64_t> identitiesAt(pg_conn *conn, std::int64_t from, int count);
// A post as the program sends it: the row's eight columns read by its identity when editing
// begins, then one column written only while the row still holds every value read.
void postOne(pg_conn *conn, std::int64_t id, const QString &column, const QString &value);
// One UPDATE of one column of one row.
void updateOne(pg_conn *conn, std::int64_t id, const QString &column, const QString &value);

// One column's values of the first count rows in natural order; a blank value as a null QString.
QStringList columnValues(pg_conn *conn, const QString &column, int count);

} // namespace ServerFloor
