/*
 * Sends plain SQL through libpq and returns row counts or byte totals, giving the benchmark a
 * figure for work done without the program's data layer. Statements go through a small owning
 * wrapper that turns a failure into std::runtime_error with the connection's message. Functions
 * given a pg_conn leave it open for the caller, who got it from connect and ends it with finish.
 * Looking up, creating or dropping a database and countAndFirstRow open a connection of their own
 * and close it on failure too. prepareRange must have run on a connection before readRange uses
 * it.
 */
#include "ServerFloor.h"

#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// A result freed with the object; throws the server's text unless it succeeded.
class Result final
{
public:
    // Takes ownership of result. The destructor does not run for an object whose constructor
    // throws, so the failing path clears the result itself. A null result, which libpq gives when
    // out of memory, reads as a fatal error and takes that path too.
    Result(pg_conn *conn, PGresult *result) : m_result(result)
    {
        const ExecStatusType status = PQresultStatus(m_result);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            const std::string text = PQerrorMessage(conn);
            PQclear(m_result);
            throw std::runtime_error(text);
        }
    }
    ~Result() { PQclear(m_result); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;

    PGresult *get() const { return m_result; }
    int rows() const { return PQntuples(m_result); }

    // Adds up the lengths of the values in text form, the format requested throughout; a NULL
    // counts as 0.
    std::int64_t bytes() const
    {
        std::int64_t total = 0;
        const int columns = PQnfields(m_result);
        for (int r = 0; r < PQntuples(m_result); ++r) {
            for (int c = 0; c < columns; ++c)
                total += PQgetlength(m_result, r, c);
        }
        return total;
    }

private:
    PGresult *m_result = nullptr;
};

// A null QByteArray goes out as SQL NULL, an empty one as an empty string. The pointers refer into
// values, which outlives the call. No lengths or types are passed: text parameters end at their
// zero byte, and the server infers the types.
Result run(pg_conn *conn, const QByteArray &sql, const QList<QByteArray> &values = {})
{
    std::vector<const char *> pointers;
    for (const QByteArray &value : values)
        pointers.push_back(value.isNull() ? nullptr : value.constData());
    return Result(conn, PQexecParams(conn, sql.constData(), int(pointers.size()), nullptr,
                                     pointers.data(), nullptr, nullptr, 0));
}

// A value in a keyword=value connection string.
QByteArray quotedSetting(const char *value)
{
    QByteArray quoted = "'";
    for (const char *p = value; *p; ++p) {
        // Inside the quotes libpq reads a backslash as an escape, so both characters need one:
        // it's becomes 'it\'s'.
        if (*p == '\'' || *p == '\\')
            quoted += '\\';
        quoted += *p;
    }
    return quoted + '\'';
}

// A database name as an SQL identifier.
QByteArray identifier(const QString &name)
{
    QByteArray quoted = name.toUtf8();
    // A quote within the name is doubled, so a"b becomes "a""b" and cannot end the identifier
    // early.
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

QByteArray columnName(int column)
{
    return '"' + SubscriberRecord::name(column).toLatin1() + '"';
}

} // namespace

namespace ServerFloor {

QString withDatabase(const QString &base, const QString &database)
{
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(base.toUtf8().constData(), &error);
    if (!options) {
        const std::string text = error ? error : "out of memory";
        PQfreemem(error);
        throw std::runtime_error(text);
    }
    QByteArray result;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        // Options that base does not give have no value and are left out, so the environment can
        // still supply them on connecting. For "host=db dbname=a" and database b the result is
        // host='db' dbname='b'.
        if (o->val && *o->val && qstrcmp(o->keyword, "dbname") != 0)
            result += QByteArray(o->keyword) + '=' + quotedSetting(o->val) + ' ';
    }
    PQconninfoFree(options);
    return QString::fromUtf8(result + "dbname=" + quotedSetting(database.toUtf8().constData()));
}

pg_conn *connect(const QString &directory)
{
    pg_conn *conn = PQconnectdb(directory.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        // PQconnectdb returns an object even when connecting fails. Its message belongs to it, so
        // the text is copied before PQfinish frees both.
        const std::string text = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error(text);
    }
    // The server's notices ("database … does not exist, skipping") are not the bench's output.
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    return conn;
}

void finish(pg_conn *conn)
{
    PQfinish(conn);
}

std::int64_t exec(pg_conn *conn, const QString &sql, const QStringList &values)
{
    QList<QByteArray> utf8;
    for (const QString &value : values)
        utf8 << (value.isNull() ? QByteArray() : value.toUtf8());
    const Result result = run(conn, sql.toUtf8(), utf8);
    if (PQresultStatus(result.get()) == PGRES_TUPLES_OK)
        return result.rows();
    // A command that affects no rows by nature, such as BEGIN, has an empty count here, which
    // reads as 0.
    return std::strtoll(PQcmdTuples(result.get()), nullptr, 10);
}

bool databaseExists(const QString &base, const QString &database)
{
    pg_conn *conn = connect(base);
    try {
        const Result found = run(conn, "SELECT 1 FROM pg_catalog.pg_database WHERE datname = $1",
                                 {database.toUtf8()});
        const bool exists = found.rows() == 1;
        finish(conn);
        return exists;
    } catch (...) {
        finish(conn);
        throw;
    }
}

void createDatabase(const QString &base, const QString &database)
{
    pg_conn *conn = connect(base);
    try {
        // A database name cannot be sent as a parameter, so it is quoted into the statement.
        run(conn, "CREATE DATABASE " + identifier(database));
    } catch (...) {
        finish(conn);
        throw;
    }
    finish(conn);
}

void dropDatabase(const QString &base, const QString &database)
{
    pg_conn *conn = connect(base);
    try {
        // FORCE ends sessions still open on the database. The connection to base must be on
        // another one, since PostgreSQL refuses to drop the database a session is using.
        run(conn, "DROP DATABASE IF EXISTS " + identifier(database) + " WITH (FORCE)");
    } catch (...) {
        finish(conn);
        throw;
    }
    finish(conn);
}

std::int64_t countAndFirstRow(const QString &directory)
{
    // Connecting is part of the work being timed, so the connection is opened here and not passed
    // in.
    pg_conn *conn = connect(directory);
    std::int64_t seen = 0;
    try {
        const Result count = run(conn, "SELECT count(*) FROM \"RedEzo\"");
        seen = std::strtoll(PQgetvalue(count.get(), 0, 0), nullptr, 10);
        const Result first = run(conn, "SELECT * FROM \"RedEzo\" ORDER BY \"ID\" LIMIT 1");
        seen += first.bytes();
    } catch (...) {
        finish(conn);
        throw;
    }
    finish(conn);
    return seen;
}

std::int64_t scan(pg_conn *conn, const char *columns)
{
    // libpq gathers the complete result before returning it, so all the selected rows are in
    // memory while their bytes are added up.
    return run(conn, QByteArray("SELECT ") + columns + " FROM \"RedEzo\" ORDER BY \"ID\"").bytes();
}

std::int64_t distinctValues(pg_conn *conn)
{
    std::int64_t values = 0;
    // One repeatable-read snapshot makes the separate queries, one for each column, see the same
    // state of the table.
    run(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    for (const int column : SearchCriteria::columns()) {
        const QByteArray name = columnName(column);
        // The comparison with '' drops NULLs as well, since it is not true for them. Ordering by
        // the smallest ID lists values by first appearance: B, A, B at IDs 1, 2, 3 gives B, A.
        values += run(conn, "SELECT " + name + " FROM \"RedEzo\" WHERE " + name +
                                " <> '' GROUP BY " + name + " ORDER BY min(\"ID\")")
                      .rows();
    }
    run(conn, "COMMIT");
    return values;
}

std::int64_t searchIdentities(pg_conn *conn, const QString &department)
{
    return run(conn, "SELECT \"ID\" FROM \"RedEzo\" WHERE (\"VIDDIL\" = $1) ORDER BY \"ID\"",
               {department.toUtf8()})
        .rows();
}

std::int64_t searchFirstScreen(pg_conn *conn, const QString &department, bool indexed)
{
    // SET LOCAL lasts until the transaction ends, so the COMMIT below gives later work on this
    // connection its usual planner settings back.
    if (!indexed) {
        for (const char *statement :
             {"BEGIN", "SET LOCAL enable_indexscan = off", "SET LOCAL enable_bitmapscan = off",
              "SET LOCAL enable_indexonlyscan = off"})
            exec(conn, QString::fromLatin1(statement));
    }
    const std::int64_t count =
        run(conn, "SELECT count(*) FROM \"RedEzo\" WHERE \"VIDDIL\" = $1", {department.toUtf8()})
            .rows();
    const std::int64_t rows = run(conn,
                                  "SELECT * FROM \"RedEzo\" WHERE \"VIDDIL\" = $1 "
                                  "ORDER BY \"ID\" LIMIT 40",
                                  {department.toUtf8()})
                                  .rows();
    if (!indexed)
        exec(conn, QStringLiteral("COMMIT"));
    return count + rows;
}

void prepareRange(pg_conn *conn)
{
    // The statement's name belongs to the session, so this runs once for each connection;
    // preparing the same name again would fail.
    Result(conn,
           PQprepare(conn, "floor_range",
                     "SELECT * FROM \"RedEzo\" WHERE \"ID\" BETWEEN $1 AND $2 ORDER BY \"ID\"", 2,
                     nullptr));
}

std::int64_t readRange(pg_conn *conn, std::int64_t from, std::int64_t to)
{
    const QByteArray first = QByteArray::number(qint64(from));
    const QByteArray last = QByteArray::number(qint64(to));
    // These pointers refer into first and last, which therefore have to be named variables that
    // live through the call.
    const char *values[] = {first.constData(), last.constData()};
    return Result(conn, PQexecPrepared(conn, "floor_range", 2, values, nullptr, nullptr, 0))
        .bytes();
}

std::vector<std::int64_t> identitiesAt(pg_conn *conn, std::int64_t from, int count)
{
    // Turns positions in ID order into identities, as IDs may have gaps. Positions count from 0:
    // from 500 with count 40 gives the 501st to 540th rows, or fewer where the table ends.
    const Result result =
        run(conn, "SELECT \"ID\" FROM \"RedEzo\" ORDER BY \"ID\" LIMIT $1 OFFSET $2",
            {QByteArray::number(count), QByteArray::number(qint64(from))});
    std::vector<std::int64_t> ids;
    for (int r = 0; r < result.rows(); ++r)
        ids.push_back(std::strtoll(PQgetvalue(result.get(), r, 0), nullptr, 10));
    return ids;
}

// Reads the row, then updates one column only if every column still holds what was read, so a
// change made by another session in between is not overwritten.
void postOne(pg_conn *conn, std::int64_t id, const QString &column, const QString &value)
{
    QList<QByteArray> columns;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        columns << columnName(c);
    const QByteArray identity = QByteArray::number(qint64(id));
    const Result row = run(
        conn, "SELECT " + columns.join(", ") + " FROM \"RedEzo\" WHERE \"ID\" = $1", {identity});
    if (row.rows() != 1)
        throw std::runtime_error("no such row");
    QList<QByteArray> values{value.toUtf8(), identity};
    QByteArray checks;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        // PQgetvalue returns an empty string for NULL too, so NULL is asked for separately and
        // kept as a null QByteArray, which run sends as NULL.
        values << (PQgetisnull(row.get(), 0, c) ? QByteArray()
                                                : QByteArray(PQgetvalue(row.get(), 0, c)));
        // $1 is the new value and $2 the identity, so column 0 is checked against $3 and column 1
        // against $4. IS NOT DISTINCT FROM treats two NULLs as equal, where = would let a row with
        // a NULL never match.
        checks += " AND " + columns[c] + " IS NOT DISTINCT FROM $" + QByteArray::number(c + 3);
    }
    const Result update = run(
        conn, "UPDATE \"RedEzo\" SET \"" + column.toLatin1() + "\" = $1 WHERE \"ID\" = $2" + checks,
        values);
    // Zero rows updated means that the row was changed or deleted after the read.
    if (std::strtoll(PQcmdTuples(update.get()), nullptr, 10) != 1)
        throw std::runtime_error("the row changed");
}

void updateOne(pg_conn *conn, std::int64_t id, const QString &column, const QString &value)
{
    QByteArray name = column.toLatin1();
    // Unlike postOne, this compares nothing with earlier values and does not check that a row
    // matched.
    run(conn, "UPDATE \"RedEzo\" SET \"" + name + "\" = $1 WHERE \"ID\" = $2",
        {value.toUtf8(), QByteArray::number(qint64(id))});
}

QStringList columnValues(pg_conn *conn, const QString &column, int count)
{
    const Result result =
        run(conn, "SELECT \"" + column.toLatin1() + "\" FROM \"RedEzo\" ORDER BY \"ID\" LIMIT $1",
            {QByteArray::number(count)});
    QStringList values;
    for (int r = 0; r < result.rows(); ++r) {
        // NULL becomes a null QString, which keeps it distinct from an empty value.
        values << (PQgetisnull(result.get(), r, 0)
                       ? QString()
                       : QString::fromUtf8(PQgetvalue(result.get(), r, 0),
                                           PQgetlength(result.get(), r, 0)));
    }
    return values;
}

} // namespace ServerFloor
