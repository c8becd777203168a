#pragma once

#include <QList>
#include <QString>

struct sqlite3;

// Sees every SQLite connection that this process opens to one file from now on, the
// program's own included, so that a test can look at the settings the program writes with or
// set a limit on the very connection a dataset posts through. One spy at a time.
class ConnectionSpy final
{
public:
    explicit ConnectionSpy(const QString &file);
    ~ConnectionSpy();
    ConnectionSpy(const ConnectionSpy &) = delete;
    ConnectionSpy &operator=(const ConnectionSpy &) = delete;

    // The connection opened last to the file, or null. Valid while its owner keeps it open.
    sqlite3 *last() const { return m_connections.isEmpty() ? nullptr : m_connections.last(); }
    int opened() const { return int(m_connections.size()); }

    // Runs a statement on the connection opened last and returns the first column of its first
    // row as text; an error's text when it fails.
    QString query(const QString &sql) const;

private:
    static int entryPoint(sqlite3 *db, char **error, const void *api);

    QString m_file;
    QList<sqlite3 *> m_connections;
};
