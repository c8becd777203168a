#pragma once

#include <QString>

class DataError;
struct sqlite3;

// The directory's database file as a file: what it is, and making a new one.
namespace SqliteFile {

// Throws DataError when something other than a regular file has the name (a folder, a named
// pipe, opening which would wait for ever, a socket or a device: RegularFile::checkToOpen),
// then throws DataError with a clear text when the file exists but is
// plainly not a directory that the engine can read, such as a Paradox table. Whatever else is
// wrong is left for the engine to report.
void checkReadable(const QString &path);

// True when the file starts like a Paradox table.
bool looksLikeParadox(const QString &path);

// Throws DataError unless the open database holds the subscriber table with its eight columns;
// the table may have other columns besides. The texts name the file as path. Whether the
// history's own triggers are there (see checkNothingRuns).
bool checkTable(sqlite3 *db, const QString &path);

// Throws DataError when the subscriber table would run code that came with the file: a
// virtual table, triggers on it, or generated or hidden columns. Part of checkTable. The
// history's triggers (SqliteHistory), word for word as the program makes them, are the one
// exception: whether any of them is there.
bool checkNothingRuns(sqlite3 *db, const QString &path);

// The failure to open the file told so that the user can act on it: which file, what is
// wrong, what to do, and the engine's own text.
DataError openFailure(const QString &path, const DataError &error);

} // namespace SqliteFile
