/*
 * Hooks into SQLite's automatic extensions, so that entryPoint() runs while a connection is being
 * opened and records it if its main file is the watched one. The hook gets no context of its own,
 * which is why it reaches the spy through g_spy. Both paths compared go through canonical(), so
 * links and relative paths do not hide a match.
 */
#include "ConnectionSpy.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace {

ConnectionSpy *g_spy = nullptr;

QString canonical(const QString &file)
{
    const QFileInfo info(file);
    const QString path = info.canonicalFilePath();
    // A file that does not exist yet has no canonical path.
    return path.isEmpty() ? info.absoluteFilePath() : path;
}

} // namespace

ConnectionSpy::ConnectionSpy(const QString &file) : m_file(canonical(file))
{
    Q_ASSERT(!g_spy);
    g_spy = this;
    // SQLite calls every registered entry point for each connection it opens.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&ConnectionSpy::entryPoint));
}

ConnectionSpy::~ConnectionSpy()
{
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&ConnectionSpy::entryPoint));
    g_spy = nullptr;
}

int ConnectionSpy::entryPoint(sqlite3 *db, char **, const void *)
{
    if (!g_spy)
        return SQLITE_OK;
    const char *name = sqlite3_db_filename(db, "main");
    if (name && canonical(QString::fromUtf8(name)) == g_spy->m_file)
        g_spy->m_connections.append(db);
    // Another result would make the program's own open fail.
    return SQLITE_OK;
}

QString ConnectionSpy::query(sqlite3 *db, const QString &sql)
{
    if (!db)
        return QStringLiteral("no connection");
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db));
    QString result;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    else if (rc != SQLITE_DONE)
        result = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return result;
}
