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

    // The first connection opened to the file since the spy was made, or null. Valid while its
    // owner keeps it open.
    sqlite3 *first() const { return m_connections.isEmpty() ? nullptr : m_connections.first(); }

    // Runs a statement on a connection and returns the first column of its first row as text;
    // an error's text when it fails.
    static QString query(sqlite3 *db, const QString &sql);

private:
    static int entryPoint(sqlite3 *db, char **error, const void *api);

    QString m_file;
    QList<sqlite3 *> m_connections;
};
