#include "Floor.h"

#include <sqlite3.h>

#include <stdexcept>

namespace {

class Db final
{
public:
    explicit Db(const QString &file) : m_db(Floor::open(file)), m_owned(true) {}
    explicit Db(sqlite3 *db) : m_db(db) {}
    ~Db()
    {
        if (m_owned)
            sqlite3_close_v2(m_db);
    }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    sqlite3_stmt *prepare(const QByteArray &sql) const
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return stmt;
    }

private:
    sqlite3 *m_db = nullptr;
    bool m_owned = false;
};

std::int64_t readTexts(sqlite3_stmt *stmt)
{
    std::int64_t bytes = 0;
    const int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_text(stmt, c))
            bytes += sqlite3_column_bytes(stmt, c);
    }
    return bytes;
}

} // namespace

namespace Floor {

sqlite3 *open(const QString &file)
{
    sqlite3 *db = nullptr;
    // One thread per connection, as the program's own: the engine's per-call locking dropped.
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return db;
}

void close(sqlite3 *db)
{
    sqlite3_close_v2(db);
}

std::int64_t countAndFirstRow(const QString &file)
{
    Db db(file);
    sqlite3_stmt *count = db.prepare("SELECT count(*) FROM RedEzo");
    sqlite3_step(count);
    const std::int64_t rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    sqlite3_stmt *first = db.prepare("SELECT * FROM RedEzo LIMIT 1");
    std::int64_t bytes = 0;
    if (sqlite3_step(first) == SQLITE_ROW)
        bytes = readTexts(first);
    sqlite3_finalize(first);
    return rows + bytes;
}

std::int64_t scan(sqlite3 *handle, const char *columns)
{
    Db db(handle);
    sqlite3_stmt *stmt = db.prepare(QByteArray("SELECT ") + columns + " FROM RedEzo");
    std::int64_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        bytes += readTexts(stmt);
    sqlite3_finalize(stmt);
    return bytes;
}

std::int64_t stepStatement(const QString &file, const QString &statement,
                           const std::vector<QString> &values, bool texts)
{
    Db db(file);
    sqlite3_stmt *stmt = db.prepare(statement.toUtf8());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const QByteArray v = values[i].toUtf8();
        sqlite3_bind_text(stmt, int(i + 1), v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    std::int64_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
        if (texts)
            readTexts(stmt);
    }
    sqlite3_finalize(stmt);
    return rows;
}

std::int64_t searchFirstScreen(sqlite3 *handle, const QString &department, bool indexed)
{
    const QByteArray value = department.toUtf8();
    const char *how = indexed ? "" : " NOT INDEXED";
    std::int64_t bytes = 0;
    for (const QByteArray &sql :
         {QByteArray("SELECT count(*) FROM RedEzo") + how + " WHERE VIDDIL = ?1",
          QByteArray(
              "SELECT SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL FROM RedEzo") +
              how + " WHERE VIDDIL = ?1 ORDER BY rowid LIMIT 40"}) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
            qFatal("%s: %s", sql.constData(), sqlite3_errmsg(handle));
        sqlite3_bind_text(stmt, 1, value.constData(), int(value.size()), SQLITE_STATIC);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            bytes += readTexts(stmt);
        sqlite3_finalize(stmt);
    }
    return bytes;
}

sqlite3_stmt *prepareRange(sqlite3 *handle)
{
    return Db(handle).prepare("SELECT * FROM RedEzo WHERE rowid BETWEEN ?1 AND ?2");
}

std::int64_t readRange(sqlite3_stmt *range, std::int64_t from, std::int64_t to)
{
    sqlite3_bind_int64(range, 1, from);
    sqlite3_bind_int64(range, 2, to);
    std::int64_t bytes = 0;
    while (sqlite3_step(range) == SQLITE_ROW)
        bytes += readTexts(range);
    sqlite3_reset(range);
    return bytes;
}

void finalize(sqlite3_stmt *stmt)
{
    sqlite3_finalize(stmt);
}

std::vector<std::int64_t> rowidsAt(const QString &file, std::int64_t from, int count)
{
    Db db(file);
    sqlite3_stmt *stmt = db.prepare("SELECT rowid FROM RedEzo ORDER BY rowid LIMIT ?1 OFFSET ?2");
    sqlite3_bind_int(stmt, 1, count);
    sqlite3_bind_int64(stmt, 2, from);
    std::vector<std::int64_t> rowids;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        rowids.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return rowids;
}

void execute(sqlite3 *db, const QString &statements)
{
    if (sqlite3_exec(db, statements.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void updateOne(sqlite3 *handle, std::int64_t rowid, const QString &column, const QString &value)
{
    Db db(handle);
    sqlite3_stmt *stmt = db.prepare(
        QStringLiteral("UPDATE RedEzo SET %1 = ?1 WHERE rowid = ?2").arg(column).toUtf8());
    const QByteArray v = value.toUtf8();
    sqlite3_bind_text(stmt, 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, rowid);
    if (sqlite3_step(stmt) != SQLITE_DONE)
        throw std::runtime_error("update failed");
    sqlite3_finalize(stmt);
}

} // namespace Floor
