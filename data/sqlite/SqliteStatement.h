#pragma once

#include <QByteArrayView>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement. Every failure throws DataError with the engine's text.
class SqliteStatement final
{
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3 *db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    sqlite3_stmt *handle() const { return m_stmt; }

    // Parameters are numbered from 1. A null QString binds SQL NULL.
    void bind(int index, const QString &value);
    void bind(int index, qint64 value);
    // Binds UTF-8 bytes as text, or SQL NULL when null.
    void bindUtf8(int index, QByteArrayView bytes, bool null);
    // Binds a value as rows are written (a null view is NULL) without copying its bytes, which
    // must stay as they are until the statement has run.
    void bindUnowned(int index, QByteArrayView value);
    int parameterCount() const;

    // Returns true while a row is available; throws on an error.
    bool step();
    // Runs a statement that returns no row.
    void run();
    // Releases the statement's read lock so that other processes may write.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    // The engine's storage class of the value (SQLITE_TEXT, SQLITE_BLOB, …); ask before reading
    // the value, which may convert it.
    int type(int column) const;
    qint64 int64(int column) const;
    QByteArrayView utf8(int column) const;
    // The value as rows are written: a null view for NULL, an empty but not null one for an
    // empty text.
    QByteArrayView value(int column) const;
    QString text(int column) const;

private:
    [[noreturn]] void fail() const;

    sqlite3_stmt *m_stmt = nullptr;
};
