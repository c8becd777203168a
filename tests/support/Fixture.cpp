/*
 * Puts subscriber rows into a SQLite file or a PostgreSQL database and reads them back in one
 * form, so that a test need not know the engine. create(), createAsTool() and createEmpty() choose
 * the engine by onServer(), while exec(), rows(), select() and exists() go by the text they get: a
 * connection string leads to libpq, other text to a file. SQL comes in SQLite's spelling and is
 * translated on the way to the server. These helpers open a connection of their own per call and
 * close it before returning. The object notes the databases it made and the paths it made
 * immutable, and its destructor undoes both.
 */
#include "Fixture.h"

#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <unistd.h>

namespace {

// The create flag lets exec() start from a path where no file is yet. The caller closes the
// handle; a failure to open ends the whole test process.
sqlite3 *openFile(const QString &file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        qFatal("cannot open %s: %s", qPrintable(file), sqlite3_errmsg(db));
    return db;
}

bool isServer(const QString &directory)
{
    return DirectoryLocation::isConnectionString(directory);
}

// A connection to the server; the test ends when there is none: the server tests must run
// where a server is, never pass by skipping.
PGconn *connectServer(const QString &connection)
{
    PGconn *conn = PQconnectdb(connection.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK)
        qFatal("no PostgreSQL server for the server tests (run them under pg_virtualenv, as "
               "scripts/test does): %s",
               PQerrorMessage(conn));
    return conn;
}

// Runs a statement and drops its rows. Without parameters it goes through PQexec, which accepts
// several statements separated by semicolons; PQexecParams accepts just one. The parameters go as
// text, and the server infers their types.
void serverRun(PGconn *conn, const QString &sql, const QStringList &params = {})
{
    // Owns the UTF-8 bytes that the pointers below refer to, so it has to live until the call to
    // libpq returns.
    std::vector<QByteArray> values;
    std::vector<const char *> pointers;
    for (const QString &p : params)
        values.push_back(p.toUtf8());
    // A null QString becomes a null pointer, which libpq sends as NULL; an empty but non-null one
    // is sent as an empty string. Tests can thus tell the two apart.
    for (std::size_t i = 0; i < values.size(); ++i)
        pointers.push_back(params[int(i)].isNull() ? nullptr : values[i].constData());
    PGresult *result = params.isEmpty()
                           ? PQexec(conn, sql.toUtf8().constData())
                           : PQexecParams(conn, sql.toUtf8().constData(), int(pointers.size()),
                                          nullptr, pointers.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        qFatal("%s: %s", qPrintable(sql), PQresultErrorMessage(result));
    PQclear(result);
}

// The file engine's spelling made the server's: names quoted, rowid the identity column.
QString serverSql(const QString &sql)
{
    // The guards on both sides skip names that are already quoted or are part of a longer word: in
    // SITYTEL the alternative SITY is refused because T follows, and SITYTEL matches instead. A
    // new column has to be added here, or it reaches the server unquoted and is folded to lower
    // case.
    static const QRegularExpression names(
        QStringLiteral("(?<![\"\\w])(RedEzo|SITY|VIDDIL|POSADA|FIO|SITYTEL|INTEL|KORKAB|EMAIL|"
                       "rowid)(?![\"\\w])"),
        QRegularExpression::CaseInsensitiveOption);
    // Copies the text between matches as it is and replaces each match: "SELECT fio FROM RedEzo
    // ORDER BY rowid" becomes SELECT "FIO" FROM "RedEzo" ORDER BY "ID".
    QString result;
    qsizetype last = 0;
    auto it = names.globalMatch(sql);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        result += sql.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        if (name.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0)
            result += QStringLiteral("\"ID\"");
        else if (name.compare(QLatin1String("RedEzo"), Qt::CaseInsensitive) == 0)
            result += QStringLiteral("\"RedEzo\"");
        else
            result += QLatin1Char('"') + name.toUpper() + QLatin1Char('"');
        last = m.capturedEnd();
    }
    return result + sql.mid(last);
}

QList<QStringList> serverSelect(const QString &directory, const QString &sql)
{
    PGconn *conn = connectServer(directory);
    PGresult *result = PQexec(conn, serverSql(sql).toUtf8().constData());
    if (PQresultStatus(result) != PGRES_TUPLES_OK)
        qFatal("%s: %s", qPrintable(sql), PQresultErrorMessage(result));
    QList<QStringList> rows;
    for (int r = 0; r < PQntuples(result); ++r) {
        QStringList row;
        // PQgetvalue gives an empty string for NULL as well, so PQgetisnull has to be asked first
        // to keep the two apart.
        for (int c = 0; c < PQnfields(result); ++c)
            row << (PQgetisnull(result, r, c) ? QString()
                                              : QString::fromUtf8(PQgetvalue(result, r, c)));
        rows << row;
    }
    PQclear(result);
    PQfinish(conn);
    return rows;
}

} // namespace

// Any value other than exactly "postgresql", or none, means the file engine.
bool Fixture::onServer()
{
    return qEnvironmentVariable("KELVO_TEST_ENGINE") == QLatin1String("postgresql");
}

QString Fixture::engineSql(const QString &sql)
{
    if (!onServer())
        return sql;
    QString result = serverSql(sql);
    int marker = 0;
    // Numbers the markers from left to right, since libpq knows them by position: "FIO = ? AND
    // SITY = ?" ends in $1 and $2. The search goes on behind the inserted number. A question mark
    // inside a string literal would be counted as well.
    for (qsizetype i = result.indexOf(QLatin1Char('?')); i >= 0;
         i = result.indexOf(QLatin1Char('?'), i)) {
        const QString number = QStringLiteral("$%1").arg(++marker);
        result.replace(i, 1, number);
        i += number.size();
    }
    return result;
}

QString Fixture::newDatabase()
{
    // Counts over all fixtures of the process, and the process id keeps test programs running side
    // by side apart: process 4711 makes kelvo_test_4711_1, then kelvo_test_4711_2.
    static int count = 0;
    const QString name = QStringLiteral("kelvo_test_%1_%2").arg(getpid()).arg(++count);
    PGconn *conn = connectServer(QString());
    // PostgreSQL refuses CREATE DATABASE inside a transaction block, so it is sent on its own. The
    // name is noted for the destructor only once this has succeeded.
    serverRun(conn, QStringLiteral("CREATE DATABASE %1").arg(name));
    PQfinish(conn);
    m_databases << name;
    return QStringLiteral("dbname=%1").arg(name);
}

QString Fixture::createAsTool(const QList<FixtureRow> &rows, const QString &name)
{
    const QString directory = createEmpty(name);
    const auto storage = StorageFactory::create(DirectoryLocation::fromArgument(directory));
    storage->bulkLoad().create(StorageBulkLoad::IfMadeMeanwhile::Refuse);
    storage->bulkLoad().beginAppend();
    // Rows go in between beginAppend() and commitAppend(). A row shorter than the column count is
    // filled up with nulls, and values beyond that count are ignored.
    for (const FixtureRow &row : rows) {
        RowValues values;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            values[std::size_t(c)] = c < row.size() ? row[c] : QString();
        storage->bulkLoad().appendRow(values);
    }
    storage->bulkLoad().commitAppend();
    storage->session().close();
    return directory;
}

QString Fixture::createEmpty(const QString &name)
{
    return onServer() ? newDatabase() : path(name);
}

// Relies on the keyword form that newDatabase() returns, where settings are separated by spaces:
// "dbname=kelvo_test_4711_1" with "user=guest" gives "dbname=kelvo_test_4711_1 user=guest".
QString Fixture::withSettings(const QString &directory, const QString &settings)
{
    return isServer(directory) ? directory + QLatin1Char(' ') + settings : directory;
}

Fixture::Fixture()
{
    if (!m_dir.isValid())
        qFatal("no temporary folder");
}

Fixture::~Fixture()
{
    if (!m_databases.isEmpty()) {
        PGconn *conn = connectServer(QString());
        // FORCE ends sessions still open on the database, which would otherwise make the server
        // refuse the drop. The connection used here must not be to a database being dropped.
        for (const QString &name : std::as_const(m_databases))
            serverRun(conn, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        PQfinish(conn);
    }
    // Has to happen in the destructor's body: m_dir is destroyed after it and could not delete a
    // file that is still immutable.
    for (const QString &path : std::as_const(m_immutable))
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
}

bool Fixture::protect(const QString &path)
{
    if (geteuid() != 0) {
        // A folder keeps its execute bit, without which the files in it could not be reached at
        // all; only adding, renaming and removing entries is stopped.
        const bool folder = QFileInfo(path).isDir();
        return QFile::setPermissions(path, folder ? (QFile::ReadOwner | QFile::ExeOwner)
                                                  : QFile::ReadOwner);
    }
    // A result other than 0 also covers a missing chattr and a file system without the attribute.
    // The path is noted only after success, so the destructor lifts what was really set.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) != 0)
        return false;
    m_immutable << path;
    return true;
}

QString Fixture::path(const QString &name) const
{
    return m_dir.filePath(name);
}

QString Fixture::create(const QList<FixtureRow> &rows, const QString &name)
{
    if (onServer()) {
        const QString directory = newDatabase();
        // The identity column takes the place of SQLite's rowid: it counts up as the rows are
        // inserted, and rows() sorts by it to return them in the order given.
        QStringList defs{QStringLiteral("\"ID\" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY")};
        QStringList markers;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            // Quoted names are case-sensitive in PostgreSQL, so name(c) must be in capitals, as
            // serverSql() writes the columns in every later statement.
            defs << QStringLiteral("\"%1\" varchar(%2)")
                        .arg(SubscriberRecord::name(c))
                        .arg(SubscriberRecord::width(c));
            markers << QStringLiteral("$%1").arg(c + 1);
        }
        PGconn *conn = connectServer(directory);
        serverRun(
            conn,
            QStringLiteral("CREATE TABLE \"RedEzo\" (%1)").arg(defs.join(QLatin1String(", "))));
        const QString insert =
            serverSql(QStringLiteral("INSERT INTO RedEzo (%1) VALUES (%2)")
                          .arg(SubscriberRecord::columnList(), markers.join(QLatin1String(", "))));
        serverRun(conn, QStringLiteral("BEGIN"));
        for (const FixtureRow &row : rows) {
            QStringList values;
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                values << (c < row.size() ? row[c] : QString());
            serverRun(conn, insert, values);
        }
        serverRun(conn, QStringLiteral("COMMIT"));
        PQfinish(conn);
        return directory;
    }
    const QString file = path(name);
    // Makes the table over a connection that is closed again before the rows are inserted over a
    // second one.
    exec(file, SubscriberRecord::createTableStatement());
    sqlite3 *db = openFile(file);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    // The eight markers are written out, so they must agree with the number of columns in
    // columnList(); SQLite refuses to prepare the statement otherwise.
    const QByteArray sql = QStringLiteral("INSERT INTO RedEzo (%1) VALUES (?,?,?,?,?,?,?,?)")
                               .arg(SubscriberRecord::columnList())
                               .toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("%s", sqlite3_errmsg(db));
    for (const FixtureRow &row : rows) {
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            const QString value = c < row.size() ? row[c] : QString();
            if (value.isNull()) {
                // Parameters count from 1 in SQLite, columns here from 0.
                sqlite3_bind_null(stmt, c + 1);
            } else {
                const QByteArray utf8 = value.toUtf8();
                // SQLITE_TRANSIENT makes SQLite take its own copy: utf8 is gone at the end of this
                // block, before the statement is stepped.
                sqlite3_bind_text(stmt, c + 1, utf8.constData(), int(utf8.size()),
                                  SQLITE_TRANSIENT);
            }
        }
        if (sqlite3_step(stmt) != SQLITE_DONE)
            qFatal("%s", sqlite3_errmsg(db));
        // A statement has to be reset before it can be bound and run again. The old bindings
        // survive that, but the loop above binds every column anew for the next row.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return file;
}

// The text may hold several statements. The server runs them as one transaction unless the text
// has its own BEGIN and COMMIT, while SQLite commits each by itself.
void Fixture::exec(const QString &file, const QString &sql)
{
    if (isServer(file)) {
        PGconn *conn = connectServer(file);
        serverRun(conn, serverSql(sql));
        PQfinish(conn);
        return;
    }
    sqlite3 *db = openFile(file);
    char *error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s: %s", qPrintable(sql), error);
    sqlite3_close(db);
}

QList<FixtureRow> Fixture::rows(const QString &file)
{
    if (isServer(file))
        return serverSelect(file, QStringLiteral("SELECT %1 FROM RedEzo ORDER BY rowid")
                                      .arg(SubscriberRecord::columnList()));
    QList<FixtureRow> result;
    sqlite3 *db = openFile(file);
    sqlite3_stmt *stmt = nullptr;
    const QByteArray sql = QStringLiteral("SELECT %1 FROM RedEzo ORDER BY rowid")
                               .arg(SubscriberRecord::columnList())
                               .toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("%s", sqlite3_errmsg(db));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        FixtureRow row;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            // The type is asked before the text, because reading a value as text may convert it
            // and leave its type undefined.
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL)
                row << QString();
            else
                row << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)));
        }
        result << row;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

bool Fixture::exists(const QString &directory)
{
    // QFileInfo::exists() follows links and is false for one whose target is gone; the second test
    // counts such a link as present.
    if (!isServer(directory))
        return QFileInfo::exists(directory) || QFileInfo(directory).isSymLink();
    // to_regclass gives NULL for an unknown table instead of an error, and the comparison comes
    // back as the text "t" or "f". The name is quoted already, so serverSql() leaves it alone.
    return serverSelect(directory, QStringLiteral("SELECT to_regclass('\"RedEzo\"') IS NOT NULL"))
               .value(0)
               .value(0) == QLatin1String("t");
}

QList<QStringList> Fixture::select(const QString &file, const QString &sql)
{
    if (isServer(file))
        return serverSelect(file, sql);
    QList<QStringList> result;
    sqlite3 *db = openFile(file);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("%s: %s", qPrintable(sql), sqlite3_errmsg(db));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            // SQLite returns a null pointer for NULL, which becomes a null QString as in
            // serverSelect().
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
            row << (text ? QString::fromUtf8(text) : QString());
        }
        result << row;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// For the file engine only, as the argument is opened as a SQLite file. A sound file gives "ok";
// otherwise the first problem found, or SQLite's error text, is returned for the test to compare.
QString Fixture::integrity(const QString &file)
{
    sqlite3 *db = openFile(file);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    QString result;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    else
        result = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

FixtureRow Fixture::row(std::initializer_list<const char *> values)
{
    FixtureRow row;
    // A null pointer stands for a blank value and "" for an empty one: row({"a", nullptr}) gives
    // "a" followed by nulls up to the column count.
    for (const char *value : values)
        row << (value ? QString::fromUtf8(value) : QString());
    while (row.size() < SubscriberRecord::ColumnCount)
        row << QString();
    return row;
}

// The old folder is read before the change. The working directory belongs to the whole process, so
// nested objects must end in reverse order, as they do on the stack.
WorkingDirectory::WorkingDirectory(const QString &dir) : m_previous(QDir::currentPath())
{
    QDir::setCurrent(dir);
}

WorkingDirectory::~WorkingDirectory()
{
    QDir::setCurrent(m_previous);
}
