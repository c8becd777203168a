#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;

// One connection to an existing SQLite database file. Opening never creates the file, and
// treats the file as data from outside: see configure().
class SqliteConnection final
{
public:
    // How long a write waits for another process's lock before it fails.
    static constexpr int BusyTimeoutMs = 2000;
    // How long one call into the engine may run a statement before it is stopped.
    static constexpr int StatementLimitMs = 10000;

    SqliteConnection();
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
    // Whether this connection's writes fire the history's triggers, which the caller checked
    // word for word (SqliteFile::checkTable); off after opening. While on, a trigger may do
    // nothing but add rows to the history table: whatever else a trigger of any name would do
    // (one added or replaced while the file is open) is refused, and the write with it.
    void fireHistoryTriggers(bool fire);

    // The path as the engine is to be given it: a plain file name, which the engine would read
    // as a URI were it to begin with "file:" (this build takes URIs without being asked to).
    static QByteArray fileName(const QString &path);

    // The bound for every connection, StatementLimitMs unless set.
    static void setStatementLimit(int ms);
    static int statementLimit();

    // Marks one call into the engine that the bound applies to (a step of a statement, say),
    // for as long as it lives. The engine's work outside such calls is not bounded.
    class BoundedCall final
    {
    public:
        BoundedCall();
        ~BoundedCall();
        BoundedCall(const BoundedCall &) = delete;
        BoundedCall &operator=(const BoundedCall &) = delete;
    };

private:
    static int progress(void *);
    static bool isWriteAheadLog(const QString &path);
    void openAs(const QString &path, const QByteArray &file, int mode);
    bool canRead() const;
    void configure();
    static int authorize(void *, int action, const char *first, const char *second,
                         const char *database, const char *trigger);

    sqlite3 *m_db = nullptr;
    bool m_triggers = false;
};
