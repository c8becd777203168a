#pragma once

#include <QString>

struct sqlite3;

// One connection to an existing SQLite database file. Opening never creates the file.
class SqliteConnection final
{
public:
    // How long a write waits for another process's lock before it fails.
    static constexpr int BusyTimeoutMs = 2000;

    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    enum class Access
    {
        ReadWrite, // reading only when the file or its folder is write-protected
        ReadOnly
    };

    // Opens the file. Throws DataError with the engine's text on failure.
    void open(const QString &path, Access access = Access::ReadWrite);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    sqlite3 *handle() const { return m_db; }

    // Runs statements that return no rows. Throws DataError on failure.
    void execute(const QString &sql);
    QString errorMessage() const;
    // True when the engine opened the file read-only.
    bool isReadOnly() const;

private:
    sqlite3 *m_db = nullptr;
};
