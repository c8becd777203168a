#include "postgres/PgStorage.h"

#include "core/DataError.h"
#include "storage/PickList.h"
#include "storage/RangeMerge.h"
#include "storage/ReadTransaction.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"

#include <QStringEncoder>
#include <QUtf8StringView>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// A name as the server reads it back unchanged, whatever it holds: in double quotes, each of
// its own doubled (the server's quote_ident).
QString quoted(const QString &name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// The table as messages name it.
QString tableShown()
{
    return quoted(SubscriberRecord::tableName());
}

QString id()
{
    return quoted(PgStorage::identityColumn());
}

QString column(int c)
{
    return quoted(SubscriberRecord::name(c));
}

QString versionTableName()
{
    return SubscriberRecord::tableName() + QStringLiteral("_version");
}

// The trigger that counts the writes, and its function.
QString versionTrigger()
{
    return SubscriberRecord::tableName() + QStringLiteral("_changed");
}

QString versionFunction()
{
    return SubscriberRecord::tableName() + QStringLiteral("_count_change");
}

// A text as a string constant that no text can end early: dollar-quoted, with a tag that the
// text does not hold.
QString dollarQuoted(const QString &text)
{
    QString tag = QStringLiteral("$body$");
    for (int n = 1; text.contains(tag); ++n)
        tag = QStringLiteral("$body%1$").arg(n);
    return tag + text + tag;
}

// Texts as one text[] parameter: every element quoted, with its quotes and backslashes
// escaped, so that no text can change the array.
QString textArray(const QStringList &keys)
{
    QStringList elements;
    for (QString key : keys) {
        key.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        key.replace(QLatin1Char('"'), QLatin1String("\\\""));
        elements << QLatin1Char('"') + key + QLatin1Char('"');
    }
    return QLatin1Char('{') + elements.join(QLatin1Char(',')) + QLatin1Char('}');
}

// A name in the directory's schema, as statements write it; the name alone where the schema is
// not known (the table found only through the search path).
QString inSchema(const QString &schema, const QString &name)
{
    return schema.isEmpty() ? quoted(name) : quoted(schema) + QLatin1Char('.') + quoted(name);
}

// A text as a string constant, read the same whatever standard_conforming_strings says.
QString literal(const QString &text)
{
    QString inner = text;
    inner.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    inner.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1String("E'") + inner + QLatin1Char('\'');
}

// The rows counted for each value of each searched column, kept by triggers, and their
// function and triggers (named to fire after the change counter's, whose row lock makes writers
// take turns before they touch these rows).
QString countsTableName()
{
    return SubscriberRecord::tableName() + QStringLiteral("_counts");
}

QString countsFunction()
{
    return SubscriberRecord::tableName() + QStringLiteral("_count_rows");
}

QString countsSpentIndex()
{
    return SubscriberRecord::tableName() + QStringLiteral("_counts_spent");
}

QStringList countsTriggers()
{
    QStringList names;
    for (const char *event : {"insert", "update", "delete", "truncate"})
        names << SubscriberRecord::tableName() + QStringLiteral("_counted_") + QLatin1String(event);
    return names;
}

// Values with fewer rows than this have no kept count: their index counts them as fast.
constexpr int KeptFrom = 1000;
// A statement that writes more rows than this has the counts made afresh.
constexpr int RecountFrom = 10000;

QString columns()
{
    QStringList names;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        names << column(c);
    return names.join(QLatin1String(", "));
}

// Reads of one operation see one state of the table, as on the file.
struct ServerReads
{
    PgConnection &connection;
    void begin() const { connection.command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }
    void end() const
    {
        if (connection.inTransaction())
            connection.command("COMMIT");
    }
};

// COPY's text format: tab between values, a line per row, \N for a blank value.
void appendCopyValue(QByteArray &buffer, QByteArrayView value)
{
    if (value.isNull()) {
        buffer.append("\\N");
        return;
    }
    // The server refuses bytes that are no UTF-8. A copy refuses them before it gets here, when
    // it reads its source; what else appends (a CSV or Paradox import) has decoded its text, so
    // this only keeps a stray byte from failing the whole load: it goes as a replacement
    // character, as it reads everywhere else.
    QByteArray valid;
    if (!QUtf8StringView(value).isValidUtf8()) {
        valid = QString::fromUtf8(value).toUtf8();
        value = valid;
    }
    for (const char ch : value) {
        switch (ch) {
        case '\\':
            buffer.append("\\\\");
            break;
        case '\t':
            buffer.append("\\t");
            break;
        case '\n':
            buffer.append("\\n");
            break;
        case '\r':
            buffer.append("\\r");
            break;
        default:
            buffer.append(ch);
        }
    }
}

// Whether a trigger fires: enabled, for the origin or always.
QString triggerEnabled()
{
    return QStringLiteral("(tgenabled OPERATOR(pg_catalog.=) 'O' OR "
                          "tgenabled OPERATOR(pg_catalog.=) 'A')");
}

// The table's oid, where its change counter's trigger is there and fires on every kind of write
// (insert, delete, update and truncate: 4 + 8 + 16 + 32 in the trigger's type); no row where it
// is not. The table's and the trigger's names are bound at markers from first on.
QString counterTrigger(int first)
{
    return QStringLiteral(
               "SELECT pg_catalog.to_regclass($%1)::pg_catalog.oid FROM "
               "pg_catalog.pg_trigger WHERE tgrelid OPERATOR(pg_catalog.=) "
               "pg_catalog.to_regclass($%1) AND tgname OPERATOR(pg_catalog.=) $%2 AND %3 "
               "AND (tgtype OPERATOR(pg_catalog.&) 60) OPERATOR(pg_catalog.=) 60")
        .arg(first)
        .arg(first + 1)
        .arg(triggerEnabled());
}

// The identities of a bigint[] in the server's text form, "{1,2,3}".
std::vector<qint64> identityArray(QByteArrayView text)
{
    std::vector<qint64> ids;
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        throw DataError(QStringLiteral("Сервер прислал список записей в непонятном виде"));
    text = text.sliced(1, text.size() - 2);
    if (text.isEmpty())
        return ids;
    ids.reserve(std::size_t(text.count(',') + 1));
    for (qsizetype from = 0; from <= text.size();) {
        qsizetype comma = text.indexOf(',', from);
        if (comma < 0)
            comma = text.size();
        bool read = false;
        ids.push_back(text.sliced(from, comma - from).toLongLong(&read));
        if (!read)
            throw DataError(QStringLiteral("Сервер прислал список записей в непонятном виде"));
        from = comma + 1;
    }
    return ids;
}

// Runs a read, and once more when the server dropped the session under it (a restart, a
// fail-over): a read changes nothing, and the next statement connects again.
template <typename Read> auto readAgainIfDropped(const PgConnection &connection, Read read)
{
    try {
        return read();
    } catch (const DataError &) {
        if (!connection.droppedUnderStatement())
            throw;
    }
    return read();
}

bool sameValue(const QString &a, const QString &b)
{
    return a.isNull() == b.isNull() && a == b;
}

// The column holds the value bound at the marker, a blank value as NULL: IS NOT DISTINCT FROM,
// written with the catalogue's own equality, which that form would look up on the search path.
QString holds(const QString &column, int marker)
{
    return QStringLiteral("(%1 OPERATOR(pg_catalog.=) $%2 OR (%1 IS NULL AND $%2 IS NULL))")
        .arg(column, QString::number(marker));
}

} // namespace

PgStorage::PgStorage(const QString &connectionString, PasswordSource *passwords)
    : m_connection(connectionString, passwords)
{}

PgStorage::~PgStorage()
{
    close();
}

QString PgStorage::createTableStatement(const QString &schema)
{
    QStringList defs;
    defs << QStringLiteral("%1 bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY").arg(id());
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        defs << QStringLiteral("%1 varchar(%2)").arg(column(c)).arg(SubscriberRecord::width(c));
    return QStringLiteral("CREATE TABLE %1 (%2)")
        .arg(inSchema(schema, SubscriberRecord::tableName()), defs.join(QLatin1String(", ")));
}

QStringList PgStorage::versionStatements(const QString &schema)
{
    // One row that every writing statement updates: the row's lock makes writers to the table
    // wait for one another's commit, which a staff directory's few editors never notice, and a
    // reader sees the new count exactly when it sees the rows that moved it. The function runs
    // with its maker's rights, so that editors need none on the counter, and so its search path
    // is fixed and its names are schema-qualified: nothing of the caller's can stand in for them.
    const QString counter = inSchema(schema, versionTableName());
    const QString function = inSchema(schema, versionFunction());
    const QString body =
        QStringLiteral("BEGIN UPDATE %1 SET version = version + 1; RETURN NULL; END").arg(counter);
    return {
        QStringLiteral("CREATE TABLE %1 (version bigint NOT NULL)").arg(counter),
        QStringLiteral("INSERT INTO %1 (version) VALUES (0)").arg(counter),
        QStringLiteral("CREATE FUNCTION %1() RETURNS pg_catalog.trigger LANGUAGE plpgsql "
                       "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS %2")
            .arg(function, dollarQuoted(body)),
        QStringLiteral("REVOKE ALL ON FUNCTION %1() FROM PUBLIC").arg(function),
        QStringLiteral("CREATE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %2 "
                       "FOR EACH STATEMENT EXECUTE FUNCTION %3()")
            .arg(quoted(versionTrigger()), inSchema(schema, SubscriberRecord::tableName()),
                 function),
    };
}

QStringList PgStorage::keptCountStatements(const QString &schema)
{
    // A value's rows are counted from the rows as they stand (the caller holds writers off)
    // where there are at least KeptFrom of them, which an index counts in a fraction of a
    // millisecond anyway. From then on each writing statement moves the counts of the values
    // it changed, and counts a value that has none yet once it grew, so that every value with
    // that many rows has its count. Writers take turns on the change counter's row first, so
    // each of them sees the others' counts committed. The function runs with its maker's
    // rights, as the counter's does, and names everything by its schema.
    const QString table = inSchema(schema, SubscriberRecord::tableName());
    const QString counts = inSchema(schema, countsTableName());
    const QString function = inSchema(schema, countsFunction());
    auto changes = [](const QString &rows, int sign) {
        QStringList parts;
        for (const SubscriberRecord::Column c : SearchCriteria::columns())
            parts << QStringLiteral("SELECT '%1', %2, %3 FROM %4")
                         .arg(SubscriberRecord::name(c), column(c), QString::number(sign), rows);
        return parts;
    };
    QStringList countNow;
    for (const SubscriberRecord::Column c : SearchCriteria::columns())
        countNow << QStringLiteral("WHEN '%1' THEN (SELECT count(*) FROM %2 AS t WHERE t.%3 = "
                                   "delta.v)")
                        .arg(SubscriberRecord::name(c), table, column(c));
    auto add = [&](const QStringList &parts) {
        return QStringLiteral(
                   "WITH delta (c, v, n) AS (SELECT c, v, sum(d) FROM (%2) AS x (c, v, d) "
                   "WHERE v IS NOT NULL GROUP BY c, v HAVING sum(d) <> 0), "
                   "kept AS (UPDATE %1 AS k SET rows = k.rows + delta.n FROM delta "
                   "WHERE k.\"column\" = delta.c AND k.value = delta.v "
                   "RETURNING k.\"column\", k.value) "
                   "INSERT INTO %1 (\"column\", value, rows) SELECT c, v, rows FROM ("
                   "SELECT delta.c, delta.v, CASE delta.c %3 END FROM delta WHERE delta.n > 0 "
                   "AND NOT EXISTS (SELECT FROM kept WHERE kept.\"column\" = delta.c AND "
                   "kept.value = delta.v)) AS grown (c, v, rows) WHERE rows >= %4 "
                   "ON CONFLICT (\"column\", value) DO NOTHING; ")
            .arg(counts, parts.join(QLatin1String(" UNION ALL ")), countNow.join(QLatin1Char(' ')),
                 QString::number(KeptFrom));
    };
    // A statement that wrote one row, as a post, an insert or a delete by the program does,
    // takes a few seeks per changed value instead: the whole-statement form above costs a
    // write several times what the write itself does.
    auto one = [&](bool before, bool after) {
        QString block;
        for (const SubscriberRecord::Column c : SearchCriteria::columns()) {
            const QString name = SubscriberRecord::name(c);
            const QString was = QStringLiteral("o.") + column(c);
            const QString now = QStringLiteral("r.") + column(c);
            const QString key = QStringLiteral("\"column\" = '%1' AND value = ").arg(name);
            QString step;
            if (before)
                step += QStringLiteral("IF %1 IS NOT NULL THEN UPDATE %2 SET rows = rows - 1 "
                                       "WHERE %3%1; END IF; ")
                            .arg(was, counts, key);
            if (after)
                step +=
                    QStringLiteral(
                        "IF %1 IS NOT NULL THEN UPDATE %2 SET rows = rows + 1 WHERE %3%1; "
                        "IF NOT FOUND THEN SELECT count(*) INTO n FROM %4 WHERE %5 = %1; "
                        "IF n >= %6 THEN INSERT INTO %2 VALUES ('%7', %1, n) "
                        "ON CONFLICT DO NOTHING; END IF; END IF; END IF; ")
                        .arg(now, counts, key, table, column(c), QString::number(KeptFrom), name);
            block += before && after ? QStringLiteral("IF %1 IS DISTINCT FROM %2 THEN %3END IF; ")
                                           .arg(was, now, step)
                                     : step;
        }
        QString read;
        if (before)
            read += QStringLiteral("SELECT * INTO o FROM old_rows; ");
        if (after)
            read += QStringLiteral("SELECT * INTO r FROM new_rows; ");
        return read + block;
    };
    // Each value's rows counted afresh from the table as it stands: what the counts are made
    // with, and what a statement that wrote many rows does instead of a seek for each of their
    // values, which costs more from some ten thousand rows on. Run by the tool outside the
    // function too, so its operators and functions are named by their schema.
    const QString countAll = [&] {
        QStringList parts;
        for (const SubscriberRecord::Column c : SearchCriteria::columns())
            parts << QStringLiteral("SELECT '%1'::pg_catalog.text, %2::pg_catalog.text, "
                                    "pg_catalog.count(*) FROM %3 WHERE %2 IS NOT NULL GROUP BY 2 "
                                    "HAVING pg_catalog.count(*) OPERATOR(pg_catalog.>=) %4")
                         .arg(SubscriberRecord::name(c), column(c), table,
                              QString::number(KeptFrom));
        return QStringLiteral("INSERT INTO %1 (\"column\", value, rows) %2")
            .arg(counts, parts.join(QLatin1String(" UNION ALL ")));
    }();
    const QString recount = QStringLiteral("DELETE FROM ") + counts + QStringLiteral("; ") +
                            countAll + QStringLiteral("; ");
    const QString many = QString::number(RecountFrom);
    // Concatenated rather than filled in by arg(): the names may hold a % of their own.
    const QString body =
        QStringLiteral("DECLARE o record; r record; n bigint; BEGIN "
                       "IF TG_OP = 'TRUNCATE' THEN DELETE FROM ") +
        counts +
        QStringLiteral("; RETURN NULL; END IF; "
                       "IF TG_OP = 'DELETE' THEN IF (SELECT count(*) FROM old_rows) = 1 THEN ") +
        one(true, false) + QStringLiteral("ELSE ") + add(changes(QStringLiteral("old_rows"), -1)) +
        QStringLiteral("END IF; ELSE n := (SELECT count(*) FROM new_rows); ") +
        QStringLiteral("IF n > ") + many + QStringLiteral(" THEN ") + recount +
        QStringLiteral("ELSIF TG_OP = 'INSERT' THEN IF n = 1 THEN ") + one(false, true) +
        QStringLiteral("ELSE ") + add(changes(QStringLiteral("new_rows"), 1)) +
        QStringLiteral("END IF; ELSIF n = 1 THEN ") + one(true, true) + QStringLiteral("ELSE ") +
        add(changes(QStringLiteral("old_rows"), -1) + changes(QStringLiteral("new_rows"), 1)) +
        QStringLiteral("END IF; END IF; DELETE FROM ") + counts +
        QStringLiteral(" WHERE rows = 0; RETURN NULL; END");
    const QStringList triggers = countsTriggers();
    const QString fires = QStringLiteral("FOR EACH STATEMENT EXECUTE FUNCTION %1()").arg(function);
    // The function and the triggers replace any left behind by counts dropped by hand, so
    // that dropping the table and making the counts again mends them whatever else is left.
    QStringList statements{
        QStringLiteral("CREATE TABLE %1 (\"column\" text NOT NULL, value text NOT NULL, "
                       "rows bigint NOT NULL)")
            .arg(counts),
        // The key made after the rows: one sort instead of a seek for each.
        countAll,
        QStringLiteral("ALTER TABLE %1 ADD PRIMARY KEY (\"column\", value)").arg(counts),
        // What a statement left at nought goes at once, found through this small index.
        QStringLiteral("CREATE INDEX %1 ON %2 (\"column\") WHERE rows OPERATOR(pg_catalog.=) 0")
            .arg(quoted(countsSpentIndex()), counts),
        // A count tells what values there are. Whoever may read a column of the table sees
        // its counts, and nobody sees any while the table has row security: an account kept
        // from some rows would otherwise learn of them here. The policy is kept as parsed, so
        // its operators and functions are named by their schema.
        QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(counts),
        QStringLiteral("CREATE POLICY %1 ON %2 FOR SELECT USING ("
                       "pg_catalog.has_column_privilege(%3::pg_catalog.regclass, \"column\", "
                       "'SELECT') AND NOT (SELECT relrowsecurity FROM pg_catalog.pg_class "
                       "WHERE oid OPERATOR(pg_catalog.=) %3::pg_catalog.regclass::pg_catalog.oid))")
            .arg(quoted(SubscriberRecord::tableName() + QStringLiteral("_counts_readers")), counts,
                 literal(table)),
        QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS pg_catalog.trigger "
                       "LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp "
                       "AS %2")
            .arg(function, dollarQuoted(body)),
        QStringLiteral("REVOKE ALL ON FUNCTION %1() FROM PUBLIC").arg(function),
    };
    const QStringList events{
        QStringLiteral("INSERT ON %1 REFERENCING NEW TABLE AS new_rows"),
        QStringLiteral("UPDATE ON %1 REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows"),
        QStringLiteral("DELETE ON %1 REFERENCING OLD TABLE AS old_rows"),
        QStringLiteral("TRUNCATE ON %1")};
    for (qsizetype i = 0; i < events.size(); ++i) {
        statements
            << QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2").arg(quoted(triggers[i]), table)
            << QStringLiteral("CREATE TRIGGER %1 AFTER %2 %3")
                   .arg(quoted(triggers[i]), events[i].arg(table), fires);
    }
    return statements;
}

void PgStorage::open(Access access)
{
    const bool readOnly = access == Access::ReadOnly;
    if (!m_open && m_connection.isOpen() && m_readOnlySession == readOnly) {
        // The session pause() kept. Any failure here, a server restarted meanwhile included,
        // is left to a new session below, which tells it as opening always has.
        try {
            checkTable();
            m_open = true;
            return;
        } catch (const DataError &) {
        }
    }
    close();
    m_connection.connect();
    m_readOnlySession = readOnly;
    try {
        checkTable();
    } catch (const DataError &) {
        close();
        throw;
    }
    m_open = true;
}

void PgStorage::openForStatements()
{
    close();
    m_connection.connect();
    m_readOnlySession = true;
    m_canWrite = false;
    m_rowSecurity = false;
    m_open = true;
}

void PgStorage::pause()
{
    if (m_copying) {
        close();
        return;
    }
    abandonTransaction();
    m_open = false;
}

void PgStorage::close()
{
    m_open = false;
    m_copying = false;
    m_creating = false;
    m_copyBuffer.clear();
    m_connection.close();
}

void PgStorage::checkOpen() const
{
    if (!m_open)
        throw DataError(QStringLiteral("Нет подключения к %1").arg(name()),
                        DataError::Kind::Unavailable);
}

void PgStorage::checkWritable() const
{
    checkOpen();
    // Refused here rather than by the server: the session sets nothing that a pooled server
    // connection would keep for the next client.
    if (m_readOnlySession)
        throw DataError(QStringLiteral("Запись в %1 запрещена: база данных открыта только для "
                                       "чтения")
                            .arg(name()),
                        DataError::Kind::ReadOnly);
}

void PgStorage::checkTable()
{
    // The table is found through the search path, as the user named it; every statement after
    // this one names it by its schema, as the objects beside it.
    m_schema.clear();
    PgParams params;
    params.add(table());
    params.add(countsTableName());
    // One statement, so that a search resuming its session waits for one round trip: the
    // table's columns read (none of its rows), which tells a missing table, a missing column
    // or a missing right as the server's error, and what the catalogue says of the table.
    // Plain reads of the catalogue and settings, no SET: a pooler that hands each transaction
    // to another session keeps no session state. A right on any column lets rows be changed
    // or added; a standby, or read-only transactions by default (set for the database or the
    // role, or asked for by this session), take no writes at all. The kept counts are read
    // from the table's own schema only.
    PgResult kind;
    try {
        kind = m_connection.exec(
            QStringLiteral(
                "SELECT c.relkind::pg_catalog.text, pg_catalog.row_security_active(c.oid), "
                "(pg_catalog.has_any_column_privilege(c.oid, 'UPDATE') OR "
                "pg_catalog.has_any_column_privilege(c.oid, 'INSERT') OR "
                "pg_catalog.has_table_privilege(c.oid, 'DELETE')) AND NOT "
                "pg_catalog.pg_is_in_recovery() AND NOT "
                "pg_catalog.current_setting('default_transaction_read_only')::boolean, "
                "NOT c.relrowsecurity AND EXISTS (SELECT FROM pg_catalog.pg_class k "
                "WHERE k.relnamespace OPERATOR(pg_catalog.=) c.relnamespace AND "
                "k.relname OPERATOR(pg_catalog.=) $2 AND "
                "pg_catalog.has_table_privilege(k.oid, 'SELECT')), n.nspname "
                "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                "ON n.oid OPERATOR(pg_catalog.=) c.relnamespace "
                "WHERE c.oid OPERATOR(pg_catalog.=) pg_catalog.to_regclass($1) "
                "AND NOT EXISTS (SELECT %1, %2 FROM %3 WHERE false)")
                .arg(id(), columns(), table()),
            params);
    } catch (const DataError &error) {
        const QByteArray state = m_connection.lastState();
        if (state == "42P01")
            throw DataError(QStringLiteral("В %1 нет таблицы %2 (%3)")
                                .arg(name(), tableShown(), error.message()),
                            DataError::Kind::NotDirectory);
        if (state == "42703")
            throw DataError(QStringLiteral("Таблица %1 в %2 должна иметь столбцы %3, %4 (%5)")
                                .arg(tableShown(), name(), id(), columns(), error.message()),
                            DataError::Kind::NotDirectory);
        if (state == "42501")
            throw error.reworded(QStringLiteral("Нет права читать таблицу %1 в %2 (%3)")
                                     .arg(tableShown(), name(), error.message()));
        throw error.reworded(QStringLiteral("Не удалось прочитать таблицу %1 в %2 (%3)")
                                 .arg(tableShown(), name(), error.message()));
    }
    if (kind.rowCount() == 1 &&
        (kind.text(0, 0) == QLatin1String("v") || kind.text(0, 0) == QLatin1String("m")))
        throw DataError(
            QStringLiteral("%1 в %2 — представление, а не таблица").arg(tableShown(), name()),
            DataError::Kind::NotDirectory);
    // A table the catalogue does not show by that name (found through another schema's
    // search path entry, say) is taken as writable: refusals are then told as they come.
    const bool known = kind.rowCount() == 1;
    m_rowSecurity = known && kind.text(0, 1) == QLatin1String("t");
    m_canWrite = !known || kind.text(0, 2) == QLatin1String("t");
    m_keptCounts = known && kind.text(0, 3) == QLatin1String("t");
    if (known)
        m_schema = kind.text(0, 4);
}

QString PgStorage::table() const
{
    return inSchema(m_schema, SubscriberRecord::tableName());
}

QString PgStorage::versionTable() const
{
    return inSchema(m_schema, versionTableName());
}

QString PgStorage::countsTable() const
{
    return inSchema(m_schema, countsTableName());
}

QString PgStorage::syncTable() const
{
    return inSchema(m_schema, DirectoryStorage::syncTableName());
}

DataError PgStorage::refusal(const DataError &error, const char *privilege, unsigned changed)
{
    if (m_connection.lastState() != "42501")
        return error;
    const QString serverText = error.engineText().isEmpty() ? error.message() : error.engineText();
    const bool inserting = qstrcmp(privilege, "INSERT") == 0;
    // Deleting has no rights by column; the server takes no question about them.
    const bool deleting = qstrcmp(privilege, "DELETE") == 0;
    QStringList refused;
    bool anyColumn = false;
    bool onTable = false;
    bool rowSecurity = false;
    try {
        PgParams params;
        params.add(table());
        params.add(QString::fromLatin1(privilege));
        QString columnChecks;
        for (int c = 0; !deleting && c < SubscriberRecord::ColumnCount; ++c) {
            params.add(SubscriberRecord::name(c));
            columnChecks += QStringLiteral(", pg_catalog.has_column_privilege(t.oid, $%1, $2)")
                                .arg(params.count());
        }
        const PgResult rights = m_connection.exec(
            QStringLiteral("SELECT pg_catalog.has_table_privilege(t.oid, $2), "
                           "pg_catalog.row_security_active(t.oid)%1 "
                           "FROM (SELECT pg_catalog.to_regclass($1)::pg_catalog.oid AS oid) t")
                .arg(columnChecks),
            params);
        if (rights.rowCount() != 1 || rights.isNull(0, 0))
            return error;
        onTable = rights.text(0, 0) == QLatin1String("t");
        rowSecurity = rights.text(0, 1) == QLatin1String("t");
        for (int c = 0; !deleting && c < SubscriberRecord::ColumnCount; ++c) {
            const bool allowed = rights.text(0, 2 + c) == QLatin1String("t");
            anyColumn = anyColumn || allowed;
            if (!allowed && (changed & (1u << c)))
                refused << QStringLiteral("«%1»").arg(SubscriberRecord::title(c));
        }
    } catch (const DataError &) {
        return error; // the server's own words, when it cannot even be asked why
    }
    QString meaning;
    if (deleting && !onTable)
        meaning = QStringLiteral("нет права удалять записи из этой таблицы");
    else if (!onTable && !anyColumn)
        meaning = inserting ? QStringLiteral("нет права добавлять записи в эту таблицу")
                            : QStringLiteral("нет права изменять эту таблицу");
    else if (!refused.isEmpty() && inserting)
        meaning =
            (refused.size() == 1 ? QStringLiteral("нет права заполнять поле %1 в новой записи")
                                 : QStringLiteral("нет права заполнять поля %1 в новой записи"))
                .arg(refused.join(QLatin1String(", ")));
    else if (!refused.isEmpty())
        meaning = (refused.size() == 1 ? QStringLiteral("нет права изменять поле %1")
                                       : QStringLiteral("нет права изменять поля %1"))
                      .arg(refused.join(QLatin1String(", ")));
    else if (rowSecurity && !deleting)
        meaning = QStringLiteral("правило защиты строк не разрешает вам сохранять запись с "
                                 "такими значениями");
    else
        return error;
    return DataError::fromEngine(DataError::Kind::ReadOnly, serverText,
                                 meaning +
                                     QStringLiteral(". Обратитесь к администратору базы данных"));
}

void PgStorage::abandonTransaction()
{
    if (!m_connection.inTransaction())
        return;
    try {
        m_connection.command("ROLLBACK");
    } catch (const DataError &) {
        // The server drops the transaction with the connection.
    }
}

void PgStorage::appendRow(const PgResult &result, int row, int firstColumn, RowBlock &rows)
{
    QByteArrayView values[SubscriberRecord::ColumnCount];
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        values[c] = result.utf8(row, firstColumn + c);
    rows.appendRow(values);
}

void PgStorage::loadIdentities(RowIndex &index)
{
    checkOpen();
    readAgainIfDropped(m_connection, [&] { loadIdentitiesOnce(index); });
}

void PgStorage::loadIdentitiesOnce(RowIndex &index)
{
    const ReadTransaction transaction(ServerReads{m_connection});
    const PgResult counts = m_connection.exec(
        QStringLiteral("SELECT pg_catalog.count(*), pg_catalog.min(%1), pg_catalog.max(%1) FROM %2")
            .arg(id(), table()));
    fillIdentities(
        index, table(), counts.int64(0, 0),
        [&] { return std::make_pair(counts.int64(0, 1), counts.int64(0, 2)); },
        [&](qint64 rows) {
            // Read in slices, so that the client never holds a whole million-row result at once.
            constexpr int Slice = 100000;
            std::vector<qint64> ids;
            ids.reserve(std::size_t(rows));
            // Identities are bound as bigint whatever the column's integer type (a table made by
            // hand may have an integer or serial "ID"). Each slice starts at the identity after
            // the last one read, the first at the smallest of all, so that none is left out.
            for (std::optional<qint64> from = firstAfter(std::nullopt); from;) {
                PgParams params;
                params.add(*from);
                params.add(qint64(Slice));
                const PgResult slice = m_connection.exec(
                    QStringLiteral("SELECT %1 FROM %2 WHERE %1 OPERATOR(pg_catalog.>=) $1::bigint "
                                   "ORDER BY %1 LIMIT $2")
                        .arg(id(), table()),
                    params);
                for (int r = 0; r < slice.rowCount(); ++r)
                    ids.push_back(slice.int64(r, 0));
                if (slice.rowCount() < Slice)
                    break;
                from = firstAfter(ids.back());
            }
            return ids;
        });
}

namespace {

// The search's condition, its values bound from marker first on.
QString searchWhere(const std::vector<SearchCondition> &conditions, int first = 1)
{
    return SearchWhereClause(
        conditions, &column,
        [first](int parameter) { return QStringLiteral("$%1").arg(first + parameter - 1); },
        QLatin1StringView(" AND "), QLatin1StringView("OPERATOR(pg_catalog.=)"));
}

// " AND " and the search's condition from marker first on, or nothing where there are no
// conditions: what a read of rows by their identities adds to check them.
QString alsoHolding(const std::vector<SearchCondition> &conditions, int first)
{
    return conditions.empty() ? QString()
                              : QStringLiteral(" AND ") + searchWhere(conditions, first);
}

} // namespace

QString PgStorage::searchCountStatement(const std::vector<SearchCondition> &conditions,
                                        const QString &schema)
{
    return QStringLiteral("SELECT pg_catalog.count(*) FROM %1 WHERE %2")
        .arg(inSchema(schema, SubscriberRecord::tableName()), searchWhere(conditions));
}

QString PgStorage::searchStatement(const std::vector<SearchCondition> &conditions,
                                   const QString &schema)
{
    // The search's indexes hold the identity after the value: the rows from an identity on are
    // one seek away, in order.
    const int from = int(conditions.size()) + 1;
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %1 OPERATOR(pg_catalog.>=) $%4::bigint "
                          "ORDER BY %1 LIMIT $%5::bigint")
        .arg(id(), inSchema(schema, SubscriberRecord::tableName()), searchWhere(conditions),
             QString::number(from), QString::number(from + 1));
}

DirectoryStorage::SearchPage PgStorage::readSearch(const std::vector<SearchCondition> &conditions,
                                                   bool counted, std::optional<qint64> after,
                                                   int limit)
{
    checkOpen();
    // Nothing follows the largest identity; the count and the state are read all the same.
    const std::optional<qint64> from = firstAfter(after);
    if (!from)
        limit = 0;
    // Whether the table has its change counter is learnt once per session.
    if (!m_counterSeen)
        changeToken();
    // One statement sees one state of the table: the stretch, the count and the counter that
    // names the state are read together.
    auto read = [&](bool withState, bool withKeptCount) {
        PgParams params;
        for (const SearchCondition &condition : conditions)
            params.add(condition.value);
        params.add(from.value_or(0));
        if (limit < 0)
            params.add(QString()); // no limit
        else
            params.add(qint64(limit));
        QStringList values{QStringLiteral("ARRAY(%1)::pg_catalog.text")
                               .arg(searchStatement(conditions, m_schema))};
        if (withKeptCount) {
            // Read where its four triggers keep it, and the change counter's makes writers take
            // turns; counted where they do not, or the value has no kept count. Only what is
            // needed is run.
            const int first = params.count() + 1;
            params.add(table());
            params.add(textArray(countsTriggers() << versionTrigger()));
            params.add(SubscriberRecord::name(conditions.front().column));
            values << QStringLiteral(
                          "coalesce(CASE WHEN (SELECT pg_catalog.count(*) OPERATOR(pg_catalog.=) 5 "
                          "AND pg_catalog.bit_or(tgtype OPERATOR(pg_catalog.&) 60) "
                          "OPERATOR(pg_catalog.=) 60 FROM pg_catalog.pg_trigger "
                          "WHERE tgrelid OPERATOR(pg_catalog.=) pg_catalog.to_regclass($%1) AND "
                          "tgname OPERATOR(pg_catalog.=) ANY ($%2::pg_catalog.text[]) AND %6) "
                          "THEN (SELECT rows FROM %3 WHERE \"column\" OPERATOR(pg_catalog.=) $%4 "
                          "AND value OPERATOR(pg_catalog.=) $1) END, (%5))")
                          .arg(QString::number(first), QString::number(first + 1), countsTable(),
                               QString::number(first + 2),
                               searchCountStatement(conditions, m_schema), triggerEnabled());
        } else if (counted) {
            values << QStringLiteral("(%1)").arg(searchCountStatement(conditions, m_schema));
        }
        if (withState) {
            const int first = params.count() + 1;
            params.add(table());
            params.add(versionTrigger());
            values << QStringLiteral("(%1)").arg(counterTrigger(first))
                   << QStringLiteral("(SELECT version FROM %1)").arg(versionTable());
        }
        const QString statement = QStringLiteral("SELECT ") + values.join(QLatin1String(", "));
        return readAgainIfDropped(m_connection,
                                  [&] { return m_connection.exec(statement, params); });
    };
    bool withState = m_counterSeen;
    // A count kept for one column serves a search by that column alone.
    bool withKeptCount = counted && m_keptCounts && conditions.size() == 1;
    PgResult result;
    try {
        result = read(withState, withKeptCount);
    } catch (const DataError &) {
        if (!withState && !withKeptCount)
            throw;
        // The counter or the counts went, or their rights, since they were seen: read without.
        m_counterSeen = false;
        m_keptCounts = false;
        withState = false;
        withKeptCount = false;
        result = read(false, false);
    }
    SearchPage page;
    page.ids = identityArray(result.utf8(0, 0));
    if (counted)
        page.total = result.int64(0, 1);
    const int state = counted ? 2 : 1;
    if (withState && !result.isNull(0, state) && !result.isNull(0, state + 1))
        page.state = "pg:" + result.utf8(0, state).toByteArray() + ':' +
                     result.utf8(0, state + 1).toByteArray();
    return page;
}

DirectoryStorage::SearchPage PgStorage::searchStart(const std::vector<SearchCondition> &conditions,
                                                    int limit)
{
    return readSearch(conditions, true, std::nullopt, std::max(limit, 0));
}

DirectoryStorage::SearchPage PgStorage::searchAfter(const std::vector<SearchCondition> &conditions,
                                                    std::optional<qint64> after, int limit)
{
    return readSearch(conditions, false, after, limit);
}

int PgStorage::readRows(const qint64 *ids, int count,
                        const std::vector<SearchCondition> &conditions, RowBlock &rows)
{
    checkOpen();
    if (count <= 0)
        return 0;
    // Each row is checked against the conditions in the statement that reads it, so that a row
    // read is one that the search finds as it is read.
    if (readAsOneRange(ids, count)) {
        // One range scan of the primary key.
        PgParams params;
        params.add(ids[0]);
        params.add(ids[count - 1]);
        for (const SearchCondition &condition : conditions)
            params.add(condition.value);
        const PgResult result = readAgainIfDropped(m_connection, [&] {
            return m_connection.exec(
                QStringLiteral(
                    "SELECT %1, %2 FROM %3 WHERE %1 OPERATOR(pg_catalog.>=) $1::bigint AND "
                    "%1 OPERATOR(pg_catalog.<=) $2::bigint%4 ORDER BY %1")
                    .arg(id(), columns(), table(), alsoHolding(conditions, 3)),
                params);
        });
        RangeMerge merge(ids, count, rows);
        for (int r = 0; r < result.rowCount() && merge.wantsMore(); ++r) {
            if (merge.take(result.int64(r, 0)))
                appendRow(result, r, 1, rows);
        }
        merge.finish();
        return merge.blanks();
    }
    // Scattered, as a search finds them: the rows named, in one statement.
    QByteArray array = "{";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            array += ',';
        array += QByteArray::number(ids[i]);
    }
    array += '}';
    PgParams params;
    params.addRaw(array);
    for (const SearchCondition &condition : conditions)
        params.add(condition.value);
    const PgResult result = readAgainIfDropped(m_connection, [&] {
        return m_connection.exec(
            QStringLiteral(
                "SELECT %1, %2 FROM %3 WHERE %1 OPERATOR(pg_catalog.=) ANY ($1::bigint[])%4")
                .arg(id(), columns(), table(), alsoHolding(conditions, 2)),
            params);
    });
    std::vector<std::pair<qint64, int>> found;
    found.reserve(std::size_t(result.rowCount()));
    for (int r = 0; r < result.rowCount(); ++r)
        found.emplace_back(result.int64(r, 0), r);
    std::sort(found.begin(), found.end());
    int blanks = 0;
    for (int i = 0; i < count; ++i) {
        const auto it = std::lower_bound(found.begin(), found.end(),
                                         std::make_pair(ids[i], std::numeric_limits<int>::min()));
        if (it != found.end() && it->first == ids[i]) {
            appendRow(result, it->second, 1, rows);
        } else {
            rows.appendBlankRow();
            ++blanks;
        }
    }
    return blanks;
}

bool PgStorage::readRow(qint64 rowId, RowValues &values, RowValues &stored)
{
    checkOpen();
    PgParams params;
    params.add(rowId);
    const PgResult result = readAgainIfDropped(m_connection, [&] {
        return m_connection.exec(
            QStringLiteral("SELECT %1 FROM %2 WHERE %3 OPERATOR(pg_catalog.=) $1::bigint")
                .arg(columns(), table(), id()),
            params);
    });
    if (result.rowCount() == 0)
        return false;
    // The server's texts are exactly what it stores, so they serve as the compared form.
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        values[c] = result.text(0, c);
        stored[c] = values[c];
    }
    return true;
}

qint64 PgStorage::insertRow(const RowValues &values)
{
    checkWritable();
    m_lastWrite = {};
    PgParams params;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        params.add(values[c]);
    qint64 made = 0;
    try {
        made = m_connection
                   .exec(insertStatement(table(), columns(), QLatin1Char('$')) +
                             QStringLiteral(" RETURNING ") + id(),
                         params)
                   .int64(0, 0);
    } catch (const DataError &error) {
        refuseWrite(error, "INSERT", values, (1u << SubscriberRecord::ColumnCount) - 1);
    }
    stampWrite();
    return made;
}

bool PgStorage::updateRow(qint64 rowId, unsigned changed, const RowValues &values,
                          const RowValues &stored)
{
    checkWritable();
    // Only the changed columns, and only while the row holds what was read when editing began.
    QStringList sets;
    QStringList checks;
    PgParams params;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (changed & (1u << c)) {
            params.add(values[c]);
            sets << QStringLiteral("%1 = $%2").arg(column(c)).arg(params.count());
        }
    }
    if (sets.isEmpty())
        return true;
    params.add(rowId);
    const int idParameter = params.count();
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        params.add(stored[c]);
        checks << holds(column(c), params.count());
    }
    const QString statement =
        QStringLiteral("UPDATE %1 SET %2 WHERE %3 OPERATOR(pg_catalog.=) $%4::bigint AND %5")
            .arg(table(), sets.join(QLatin1String(", ")), id(), QString::number(idParameter),
                 checks.join(QLatin1String(" AND ")));
    m_lastWrite = {};
    try {
        if (m_connection.exec(statement, params).affectedRows() != 1)
            return false;
        stampWrite();
        return true;
    } catch (const DataError &error) {
        if (!m_connection.droppedUnderStatement())
            refuseWrite(error, "UPDATE", values, changed);
    }
    // The session went with the answer, so whether the write was made is unknown. The write is
    // conditional and safe to repeat; where it then finds nothing to change, a row that holds
    // exactly what was written shows that the first one was made.
    if (m_connection.exec(statement, params).affectedRows() == 1)
        return true;
    RowValues now;
    RowValues nowStored;
    if (!readRow(rowId, now, nowStored))
        return false;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (!sameValue(nowStored[c], (changed & (1u << c)) ? values[c] : stored[c]))
            return false;
    }
    return true;
}

bool PgStorage::deleteRow(qint64 rowId, const RowBlock &shown, int shownRow)
{
    checkWritable();
    // Only while the row holds what was shown: its identity may have passed to another row.
    QStringList checks;
    PgParams params;
    params.add(rowId);
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        params.add(shown.text(shownRow, c));
        checks << holds(column(c), params.count());
    }
    const QString statement =
        QStringLiteral("DELETE FROM %1 WHERE %2 OPERATOR(pg_catalog.=) $1::bigint AND %3")
            .arg(table(), id(), checks.join(QLatin1String(" AND ")));
    m_lastWrite = {};
    try {
        if (m_connection.exec(statement, params).affectedRows() != 1)
            return false;
        stampWrite();
        return true;
    } catch (const DataError &error) {
        if (!m_connection.droppedUnderStatement())
            throw refusal(error, "DELETE", 0);
    }
    // As for an update: the delete is repeated, and a row that is gone was deleted.
    if (m_connection.exec(statement, params).affectedRows() == 1)
        return true;
    RowValues now;
    RowValues nowStored;
    return !readRow(rowId, now, nowStored);
}

void PgStorage::select(const QString &statement, const QStringList &values, RowBlock &rows)
{
    checkOpen();
    PgParams params;
    for (const QString &value : values)
        params.add(value);
    // Read-only whatever the statement says.
    m_connection.command("BEGIN READ ONLY");
    PgResult result;
    try {
        result = m_connection.exec(statement, params);
    } catch (const DataError &) {
        abandonTransaction();
        throw;
    }
    abandonTransaction();
    int row = -1;
    appendSelected(
        result.columnCount(), [&](int c) { return result.columnName(c); },
        [&] { return ++row < result.rowCount(); }, [&](int c) { return result.utf8(row, c); },
        rows);
}

bool PgStorage::distinctValues(const RowIndex &rows, const std::vector<int> &wanted,
                               std::vector<PickList *> &lists)
{
    Q_UNUSED(rows);
    checkOpen();
    // The server removes the repeats; each value comes once, in the order of its first row.
    // It reads the table as it is, rows other clients added since the view was read counted.
    // Read again after a dropped session, a list already filled takes no value twice.
    readAgainIfDropped(m_connection, [&] {
        const ReadTransaction transaction(ServerReads{m_connection});
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const QString name = column(wanted[i]);
            const PgResult result = m_connection.exec(
                QStringLiteral("SELECT %1 FROM %2 WHERE %1 OPERATOR(pg_catalog.<>) '' GROUP BY %1 "
                               "ORDER BY pg_catalog.min(%3)")
                    .arg(name, table(), id()));
            for (int r = 0; r < result.rowCount(); ++r)
                lists[i]->insert(result.utf8(r, 0));
        }
    });
    return true;
}

QByteArray PgStorage::changeToken()
{
    // Read outside any transaction, so that each look sees every commit made before it.
    m_lastToken.clear();
    m_lastVersion.reset();
    if (!m_open || m_copying || m_connection.inTransaction())
        return {};
    try {
        // The counter is trusted only while its trigger is there and fires on every kind of
        // write (insert, delete, update and truncate: 4 + 8 + 16 + 32 in the trigger's type).
        // Once its table was seen, one statement asks both; a table made by hand, without it,
        // is asked whether the counter is there first, which leaves no error in the server's
        // log at every look.
        const QString trigger = counterTrigger(1);
        PgParams params;
        params.add(table());
        params.add(versionTrigger());
        QByteArray oid;
        QByteArray version;
        if (m_counterSeen) {
            const PgResult both = m_connection.exec(
                QStringLiteral("SELECT t.oid, v.version FROM (%1) AS t (oid), %2 AS v")
                    .arg(trigger, versionTable()),
                params);
            if (both.rowCount() != 1 || both.isNull(0, 1))
                return {};
            oid = both.utf8(0, 0).toByteArray();
            version = both.utf8(0, 1).toByteArray();
        } else {
            params.add(versionTable());
            const PgResult counted = m_connection.exec(
                trigger + QStringLiteral(" AND pg_catalog.to_regclass($3) IS NOT NULL"), params);
            if (counted.rowCount() != 1)
                return {};
            const PgResult read =
                m_connection.exec(QStringLiteral("SELECT version FROM %1").arg(versionTable()));
            if (read.rowCount() != 1 || read.isNull(0, 0))
                return {};
            m_counterSeen = true;
            oid = counted.utf8(0, 0).toByteArray();
            version = read.utf8(0, 0).toByteArray();
        }
        bool read = false;
        const qint64 count = version.toLongLong(&read);
        if (!read)
            return {};
        m_lastVersion = count;
        m_lastToken = "pg:" + oid + ':' + version;
        return m_lastToken;
    } catch (const DataError &) {
        m_counterSeen = false;
        return {};
    }
}

void PgStorage::stampWrite()
{
    // Every statement that writes to the table moves the counter by exactly one, this write's
    // included, and the counter never goes back. So the token this write leaves is the one read
    // last, one on, and it is known without asking the server again. It is the write's own
    // only where nobody else wrote since that look; whoever did moved the counter further, and
    // the next look, which reads the counter, then finds another count than this one. Nothing
    // is taken as unchanged on this token alone: it is compared with a token read later.
    // A write still inside a transaction may yet be rolled back, which would leave the count
    // this token names to somebody else's next write.
    if (m_lastToken.isEmpty() || !m_lastVersion || m_connection.inTransaction())
        return;
    const QByteArray before = m_lastToken;
    *m_lastVersion += 1;
    m_lastToken = before.left(before.lastIndexOf(':') + 1) + QByteArray::number(*m_lastVersion);
    m_lastWrite = {before, m_lastToken};
}

std::optional<qint64> PgStorage::firstRowHolding(int c, QByteArrayView text)
{
    checkOpen();
    PgParams params;
    params.add(QString::fromUtf8(text));
    // With the column's index, which holds the identity beside each value, one seek.
    const PgResult result =
        m_connection.exec(QStringLiteral("SELECT pg_catalog.min(%1)::bigint FROM %2 WHERE %3 "
                                         "OPERATOR(pg_catalog.=) $1")
                              .arg(id(), table(), column(c)),
                          params);
    if (result.rowCount() != 1 || result.isNull(0, 0))
        return std::nullopt;
    return result.utf8(0, 0).toByteArray().toLongLong();
}

void PgStorage::create(IfMadeMeanwhile meanwhile)
{
    // The server refuses a second table at once, before the rows: nothing can appear meanwhile.
    Q_UNUSED(meanwhile);
    close();
    m_connection.connect();
    m_readOnlySession = false;
    m_canWrite = true;
    m_rowSecurity = false;
    try {
        // The table is made inside the transaction that the append goes on with: nobody sees
        // it before the rows are in, and a load that fails or is abandoned (the process killed
        // included) leaves no empty table behind.
        m_connection.command("BEGIN");
        // Made where an unqualified CREATE TABLE would put it, and named there from now on.
        const PgResult schema =
            m_connection.exec(QStringLiteral("SELECT pg_catalog.current_schema()"));
        if (schema.rowCount() != 1 || schema.isNull(0, 0))
            throw DataError(QStringLiteral("в пути поиска (search_path) нет ни одной "
                                           "существующей схемы, в которой её создать"));
        m_schema = schema.text(0, 0);
        pinSearchPath();
        m_connection.exec(createTableStatement(m_schema));
        for (const QString &statement : versionStatements(m_schema))
            m_connection.exec(statement);
        m_creating = true;
    } catch (const DataError &error) {
        // Another run that made the table at the same moment shows as a duplicate in the
        // catalogue rather than as a table that exists.
        const QByteArray state = m_connection.lastState();
        const bool exists = state == "42P07" || state == "23505";
        close();
        // A refusal with words of its own (a server that takes only reads, no right to make
        // tables) is told by the caller, who names the directory as the user did.
        if (error.kind() == DataError::Kind::ReadOnly && !error.engineText().isEmpty())
            throw error;
        if (exists)
            throw DataError(QStringLiteral("В %1 уже есть таблица %2 (%3)")
                                .arg(name(), tableShown(), error.message()));
        throw DataError(QStringLiteral("Не удалось создать таблицу %1 в %2 (%3)")
                            .arg(tableShown(), name(), error.message()));
    }
    m_open = true;
}

void PgStorage::beginAppend()
{
    startAppend(false);
}

bool PgStorage::beginAppendIfEmpty()
{
    return startAppend(true);
}

bool PgStorage::startAppend(bool onlyIfEmpty)
{
    checkWritable();
    // create() left its transaction open, the new table in it.
    if (!m_connection.inTransaction())
        m_connection.command("BEGIN");
    try {
        if (onlyIfEmpty) {
            // Taken before the look, and held to the end: a writer still inside its transaction
            // is waited for, and then its rows are seen; no rows can come in meanwhile. Readers
            // are not held up.
            m_connection.exec(
                QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(table()));
            const PgResult rows =
                m_connection.exec(QStringLiteral("SELECT EXISTS (SELECT FROM %1)").arg(table()));
            if (rows.text(0, 0) != QLatin1String("f")) {
                abandonTransaction();
                return false;
            }
        }
        learnLimits();
        m_connection.exec(QStringLiteral("COPY %1 (%2) FROM STDIN").arg(table(), columns()));
    } catch (const DataError &error) {
        abandonTransaction();
        // A refusal with words of its own (a server that takes only reads) is told by the
        // caller, who names the directory as the user did.
        if (!error.engineText().isEmpty())
            throw;
        throw error.reworded(QStringLiteral("Не удалось начать запись в таблицу %1 в %2 (%3)")
                                 .arg(tableShown(), name(), error.message()));
    }
    m_copying = true;
    m_copyBuffer.clear();
    return true;
}

void PgStorage::learnLimits()
{
    // varchar(n) and char(n) keep n + 4 in atttypmod; other types take any length.
    PgParams name;
    name.add(table());
    const PgResult widths = m_connection.exec(
        QStringLiteral(
            "SELECT attname, atttypmod OPERATOR(pg_catalog.-) 4 FROM "
            "pg_catalog.pg_attribute WHERE attrelid OPERATOR(pg_catalog.=) "
            "$1::pg_catalog.regclass AND attnum OPERATOR(pg_catalog.>) 0 AND NOT "
            "attisdropped AND atttypmod OPERATOR(pg_catalog.>) 4 AND "
            "(atttypid OPERATOR(pg_catalog.=) 'pg_catalog.varchar'::pg_catalog.regtype "
            "OR atttypid OPERATOR(pg_catalog.=) 'pg_catalog.bpchar'::pg_catalog.regtype)"),
        name);
    m_widths.fill(0);
    for (int r = 0; r < widths.rowCount(); ++r) {
        const int c = SubscriberRecord::indexOf(widths.text(r, 0));
        if (c >= 0)
            m_widths[c] = widths.text(r, 1).toInt();
    }
    m_encoding = m_connection.exec(QStringLiteral("SHOW server_encoding")).text(0, 0);
    m_encoder = PgConnection::encoderFor(m_encoding);
}

QString PgStorage::valueProblem(int column, QByteArrayView value)
{
    if (value.isNull())
        return {};
    if (m_widths[column] > 0) {
        qsizetype characters = 0;
        for (const char byte : value)
            characters += (uchar(byte) & 0xc0) != 0x80;
        if (characters > m_widths[column])
            return QStringLiteral("значение длиннее столбца (знаков %1, а в столбце помещается %2)")
                .arg(characters)
                .arg(m_widths[column]);
    }
    if (m_encoder) {
        const QByteArray encoded = m_encoder->encode(QString::fromUtf8(value));
        if (m_encoder->hasError()) {
            // Made anew: resetState() leaves the error of some of Qt's converters standing.
            m_encoder = PgConnection::encoderFor(m_encoding);
            return QStringLiteral("в тексте есть знак, которого нет в кодировке базы данных (%1)")
                .arg(m_encoding);
        }
    }
    if (!m_connection.carries(value))
        return QStringLiteral("в тексте есть знак, которого нет в кодировке подключения к "
                              "серверу (%1)")
            .arg(m_connection.clientEncoding());
    return {};
}

void PgStorage::checkValue(int column, QByteArrayView value)
{
    const QString problem = valueProblem(column, value);
    if (!problem.isEmpty())
        throw DataError(
            QStringLiteral("столбец %1: %2").arg(SubscriberRecord::name(column), problem),
            DataError::Kind::Refused);
}

void PgStorage::refuseWrite(const DataError &error, const char *privilege, const RowValues &values,
                            unsigned columns)
{
    // The server's refusal of a value names neither the column nor the value; the program
    // finds the field that holds it, so that the user knows which one to change.
    const QByteArray state = m_connection.lastState();
    if (state != "22001" && state != "22P05" && state != "22021")
        throw refusal(error, privilege, columns);
    try {
        learnLimits();
    } catch (const DataError &) {
        throw error;
    }
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (!(columns & (1u << c)))
            continue;
        const QString problem = valueProblem(c, values[c].toUtf8());
        if (problem.isEmpty())
            continue;
        const QString words =
            QStringLiteral("поле «%1»: %2").arg(SubscriberRecord::title(c), problem);
        // Refused on the way, before the server saw it, the value has no server's words.
        if (error.engineText().isEmpty())
            throw DataError(words, DataError::Kind::Refused);
        throw DataError::fromEngine(DataError::Kind::Refused, error.engineText(), words);
    }
    throw error;
}

void PgStorage::appendRow(const Utf8Row &values)
{
    if (!m_copying)
        throw DataError(QStringLiteral("Добавление строк не начато"));
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        checkValue(c, values[c]);
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (c > 0)
            m_copyBuffer.append('\t');
        appendCopyValue(m_copyBuffer, values[c]);
    }
    m_copyBuffer.append('\n');
    if (m_copyBuffer.size() >= 1 << 16) {
        m_connection.putCopyData(m_copyBuffer);
        m_copyBuffer.clear();
    }
}

void PgStorage::commitAppend()
{
    if (!m_copying)
        throw DataError(QStringLiteral("Добавление строк не начато"));
    try {
        if (!m_copyBuffer.isEmpty())
            m_connection.putCopyData(m_copyBuffer);
        m_copyBuffer.clear();
        m_copying = false;
        m_connection.endCopy(nullptr);
    } catch (const DataError &) {
        m_copying = false;
        m_creating = false;
        abandonTransaction();
        throw;
    }
    finishWrite();
}

void PgStorage::finishWrite()
{
    try {
        // A new directory gets the search's indexes after its rows, which is faster than
        // keeping them up row by row, and in the same transaction.
        if (std::exchange(m_creating, false)) {
            QStringList names;
            for (const SubscriberRecord::Column c : SearchCriteria::columns())
                names << indexName(c);
            const std::vector<NamedObject> taken = objectsNamed(names);
            if (!taken.empty())
                throw nameTaken(QStringLiteral("Индексы поиска не созданы"), taken.front());
            for (const SubscriberRecord::Column c : SearchCriteria::columns())
                m_connection.exec(QStringLiteral("CREATE INDEX %1 ON %2 (%3, %4)")
                                      .arg(quoted(indexName(c)), table(), column(c), id()));
            checkCountsNames();
            for (const QString &statement : keptCountStatements(m_schema))
                m_connection.exec(statement);
        }
        m_connection.command("COMMIT");
    } catch (const DataError &) {
        m_copying = false;
        m_creating = false;
        abandonTransaction();
        throw;
    }
}

void PgStorage::rollbackAppend()
{
    m_creating = false;
    if (m_copying) {
        m_copying = false;
        m_copyBuffer.clear();
        try {
            m_connection.endCopy("отменено");
        } catch (const DataError &) {
            // The transaction goes either way.
        }
    }
    abandonTransaction();
}

void PgStorage::readAll(int pageRows, const std::function<void(const RowBlock &rows)> &page)
{
    checkOpen();
    const ReadTransaction transaction(ServerReads{m_connection});
    readPages({}, pageRows, page);
}

void PgStorage::readFound(const std::vector<SearchCondition> &conditions, int pageRows,
                          const std::function<void(qint64 rows)> &counted,
                          const std::function<void(const RowBlock &rows)> &page)
{
    checkOpen();
    // The count and every page in one snapshot.
    const ReadTransaction transaction(ServerReads{m_connection});
    if (counted) {
        PgParams params;
        for (const SearchCondition &condition : conditions)
            params.add(condition.value);
        const PgResult count = m_connection.exec(
            conditions.empty() ? QStringLiteral("SELECT pg_catalog.count(*) FROM %1").arg(table())
                               : searchCountStatement(conditions, m_schema),
            params);
        counted(count.int64(0, 0));
    }
    readPages(conditions, pageRows, page);
}

void PgStorage::readPages(const std::vector<SearchCondition> &conditions, int pageRows,
                          const std::function<void(const RowBlock &rows)> &page)
{
    // Each page starts at the identity after the last one read, the first at the smallest of
    // all, so that none is left out.
    const int from = int(conditions.size()) + 1;
    const QString statement =
        QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4%1 OPERATOR(pg_catalog.>=) $%5::bigint "
                       "ORDER BY %1 LIMIT $%6")
            .arg(id(), columns(), table(),
                 conditions.empty() ? QString() : searchWhere(conditions) + QStringLiteral(" AND "),
                 QString::number(from), QString::number(from + 1));
    for (std::optional<qint64> first = firstAfter(std::nullopt); first;) {
        PgParams params;
        for (const SearchCondition &condition : conditions)
            params.add(condition.value);
        params.add(*first);
        params.add(qint64(pageRows));
        const PgResult result = m_connection.exec(statement, params);
        if (result.rowCount() == 0)
            break;
        RowBlock rows(SubscriberRecord::ColumnCount);
        for (int r = 0; r < result.rowCount(); ++r)
            appendRow(result, r, 1, rows);
        first = firstAfter(result.int64(result.rowCount() - 1, 0));
        page(rows);
        if (result.rowCount() < pageRows)
            break;
    }
}

std::vector<int> PgStorage::indexedColumns()
{
    checkOpen();
    // A valid B-tree index serves an equality search on its first column unless it is
    // partial, its first column is an expression, or it compares by another collation.
    PgParams params;
    params.add(table());
    const PgResult result = readAgainIfDropped(m_connection, [&] {
        return m_connection.exec(
            QStringLiteral(
                "SELECT a.attname FROM pg_catalog.pg_index i "
                "JOIN pg_catalog.pg_class ic ON ic.oid OPERATOR(pg_catalog.=) i.indexrelid "
                "JOIN pg_catalog.pg_am am ON am.oid OPERATOR(pg_catalog.=) ic.relam "
                "AND am.amname OPERATOR(pg_catalog.=) 'btree' "
                "JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) i.indrelid "
                "AND a.attnum OPERATOR(pg_catalog.=) i.indkey[0] "
                "WHERE i.indrelid OPERATOR(pg_catalog.=) pg_catalog.to_regclass($1) "
                "AND i.indisvalid AND i.indpred IS NULL "
                "AND i.indkey[0] OPERATOR(pg_catalog.<>) 0 "
                "AND i.indcollation[0] OPERATOR(pg_catalog.=) a.attcollation"),
            params);
    });
    std::vector<bool> leads(SubscriberRecord::ColumnCount, false);
    for (int r = 0; r < result.rowCount(); ++r) {
        const int c = SubscriberRecord::indexOf(result.text(r, 0));
        if (c >= 0)
            leads[std::size_t(c)] = true;
    }
    return searchColumnsWhere([&](int c) { return leads[std::size_t(c)]; });
}

std::vector<PgStorage::NamedObject> PgStorage::objectsNamed(const QStringList &names)
{
    // Everything of the table's schema that bears one of the names, and whether it is an index
    // of this table, led by which column, and valid.
    PgParams params;
    params.add(table());
    params.add(textArray(names));
    const PgResult found = m_connection.exec(
        QStringLiteral(
            "SELECT o.relname::pg_catalog.text, o.relkind::pg_catalog.text, "
            "i.indrelid OPERATOR(pg_catalog.=) t.oid AND i.indpred IS NULL, a.attname, "
            "i.indisvalid, tt.relname::pg_catalog.text "
            "FROM pg_catalog.pg_class t "
            "JOIN pg_catalog.pg_class o ON o.relnamespace OPERATOR(pg_catalog.=) t.relnamespace "
            "LEFT JOIN pg_catalog.pg_index i ON i.indexrelid OPERATOR(pg_catalog.=) o.oid "
            "LEFT JOIN pg_catalog.pg_class tt ON tt.oid OPERATOR(pg_catalog.=) i.indrelid "
            "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) i.indrelid "
            "AND a.attnum OPERATOR(pg_catalog.=) i.indkey[0] "
            "WHERE t.oid OPERATOR(pg_catalog.=) pg_catalog.to_regclass($1) "
            "AND o.relname OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.text[])"),
        params);
    std::vector<NamedObject> objects;
    for (int r = 0; r < found.rowCount(); ++r) {
        NamedObject object;
        object.name = found.text(r, 0);
        object.kind = found.text(r, 1);
        object.ofTable = found.text(r, 2) == QLatin1String("t");
        object.leadingColumn = found.text(r, 3);
        object.valid = found.text(r, 4) == QLatin1String("t");
        object.indexOf = found.text(r, 5);
        objects.push_back(object);
    }
    return objects;
}

DataError PgStorage::nameTaken(const QString &notMade, const NamedObject &object) const
{
    QString what;
    if (object.kind == QLatin1String("i") || object.kind == QLatin1String("I"))
        what = object.indexOf == SubscriberRecord::tableName()
                   ? QStringLiteral("другой индекс таблицы %1").arg(tableShown())
                   : QStringLiteral("индекс таблицы %1").arg(quoted(object.indexOf));
    else if (object.kind == QLatin1String("r") || object.kind == QLatin1String("p"))
        what = QStringLiteral("таблица");
    else if (object.kind == QLatin1String("v") || object.kind == QLatin1String("m"))
        what = QStringLiteral("представление");
    else if (object.kind == QLatin1String("S"))
        what = QStringLiteral("последовательность");
    else
        what = QStringLiteral("объект");
    return DataError(QStringLiteral("%1: имя %2 в схеме %3 уже занято (%4). Переименуйте или "
                                    "удалите этот объект и повторите команду")
                         .arg(notMade, quoted(object.name), quoted(m_schema), what));
}

void PgStorage::dropLeftInvalid(int c)
{
    // Only an index of the program's own name on this table, led by the column, and invalid:
    // what a build of this command that failed half-way leaves behind.
    for (const NamedObject &object : objectsNamed({indexName(c)})) {
        if (object.ofTable && !object.valid && object.leadingColumn == SubscriberRecord::name(c))
            m_connection.exec(
                QStringLiteral("DROP INDEX CONCURRENTLY %1").arg(inSchema(m_schema, object.name)));
    }
}

int PgStorage::addIndexes(const std::function<void(int made, int missing)> &progress)
{
    checkWritable();
    const std::vector<int> indexed = indexedColumns();
    const std::vector<int> missing = searchColumnsWhere(
        [&](int c) { return std::find(indexed.begin(), indexed.end(), c) == indexed.end(); });
    if (missing.empty())
        return 0;
    // A name that anything but such a left-over bears is somebody else's and never touched:
    // then nothing is made, and the name is told.
    QStringList names;
    for (const int c : missing)
        names << indexName(c);
    const std::vector<NamedObject> found = objectsNamed(names);
    for (const NamedObject &object : found) {
        const int c = SubscriberRecord::indexOf(object.leadingColumn);
        const bool leftOver =
            object.ofTable && !object.valid && c >= 0 && object.name == indexName(c);
        if (!leftOver)
            throw nameTaken(QStringLiteral("Индексы поиска не созданы"), object);
    }
    // Every name was looked at above: what is left are the program's own left-overs.
    for (const NamedObject &object : found)
        m_connection.exec(
            QStringLiteral("DROP INDEX CONCURRENTLY %1").arg(inSchema(m_schema, object.name)));
    int made = 0;
    for (const int c : missing) {
        // Built without a lock that would hold up the PCs' posts; outside any transaction, as
        // the server needs.
        try {
            m_connection.exec(QStringLiteral("CREATE INDEX CONCURRENTLY %1 ON %2 (%3, %4)")
                                  .arg(quoted(indexName(c)), table(), column(c), id()));
        } catch (const DataError &error) {
            if (m_connection.lastState() == "42P07")
                throw DataError(QStringLiteral("Индексы поиска созданы не все (%1 из %2): имя %3 в "
                                               "схеме %4 занято другим объектом (%5)")
                                    .arg(QString::number(made), QString::number(missing.size()),
                                         quoted(indexName(c)), quoted(m_schema), error.message()));
            try {
                dropLeftInvalid(c);
            } catch (const DataError &) {
                // Left invalid; the next run drops it first.
            }
            throw;
        }
        ++made;
        if (progress)
            progress(made, int(missing.size()));
    }
    return made;
}

bool PgStorage::addSearchCounts()
{
    checkWritable();
    PgParams params;
    params.add(countsTable());
    const QString absent = QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NULL");
    if (m_connection.exec(absent, params).text(0, 0) != QLatin1String("t"))
        return false;
    // Counted from the rows as they stand, and kept from the moment the triggers are there: the
    // lock holds the posts of the moment back until both are in, and lets every read go on;
    // another run of the same waits for it, and then finds the counts there.
    m_connection.command("BEGIN");
    try {
        pinSearchPath();
        m_connection.exec(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(table()));
        const bool make = m_connection.exec(absent, params).text(0, 0) == QLatin1String("t");
        if (make) {
            checkCountsNames();
            for (const QString &statement : keptCountStatements(m_schema))
                m_connection.exec(statement);
        }
        m_connection.command("COMMIT");
        return make;
    } catch (const DataError &) {
        abandonTransaction();
        throw;
    }
}

void PgStorage::pinSearchPath()
{
    // A transaction that makes the directory's server objects finds nothing through the search
    // path: every name it uses is qualified, so an object planted in a schema on the path is
    // never taken for the catalogue's own. Rows loaded into a directory that is there keep the
    // session's path, which the administrator's own triggers on the table may rely on; the
    // tool's statements name everything by schema either way.
    m_connection.command("SET LOCAL search_path = pg_catalog, pg_temp");
}

void PgStorage::checkCountsNames()
{
    const std::vector<NamedObject> taken = objectsNamed({countsTableName(), countsSpentIndex()});
    if (!taken.empty())
        throw nameTaken(QStringLiteral("Счётчики строк для поиска не созданы"), taken.front());
    // A function of the counts' name that somebody else owns would keep its owner when
    // replaced, and run with their rights, seeing every row written, once the triggers call
    // it: it is refused, not replaced.
    PgParams names;
    names.add(m_schema);
    names.add(countsFunction());
    names.add(table());
    const PgResult foreign = m_connection.exec(
        QStringLiteral("SELECT pg_catalog.pg_get_userbyid(p.proowner)::pg_catalog.text "
                       "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n "
                       "ON n.oid OPERATOR(pg_catalog.=) p.pronamespace "
                       "WHERE n.nspname OPERATOR(pg_catalog.=) $1 AND p.proname "
                       "OPERATOR(pg_catalog.=) $2 AND p.proowner OPERATOR(pg_catalog.<>) "
                       "(SELECT relowner FROM pg_catalog.pg_class WHERE oid "
                       "OPERATOR(pg_catalog.=) pg_catalog.to_regclass($3))"),
        names);
    if (foreign.rowCount() > 0)
        throw DataError(QStringLiteral("Счётчики строк для поиска не созданы: функция %1 в схеме "
                                       "%2 принадлежит %3, а не владельцу таблицы %4")
                            .arg(quoted(countsFunction()), quoted(m_schema),
                                 quoted(foreign.text(0, 0)), tableShown()));
}

namespace {

// The keys a sync has seen: a temporary table of the transaction, dropped at its end.
QString seenTable()
{
    return QStringLiteral("pg_temp.\"kelvo_sync_seen\"");
}

QString unseen()
{
    return QStringLiteral("NOT EXISTS (SELECT FROM %1 AS n WHERE n.\"KEY\" OPERATOR(pg_catalog.=) "
                          "s.\"KEY\")")
        .arg(seenTable());
}

} // namespace

void PgStorage::beginSync()
{
    checkWritable();
    // create() left its transaction open, the new table in it.
    if (!m_connection.inTransaction())
        m_connection.command("BEGIN");
    try {
        // A second sync waits here for this one's end; windows are not held up. The lock is
        // the transaction's, so it goes with it, behind a pooler too.
        PgParams lockName;
        lockName.add(syncTableName());
        lockName.add(m_schema);
        m_connection.exec(
            QStringLiteral("SELECT pg_catalog.pg_advisory_xact_lock("
                           "pg_catalog.hashtext(pg_catalog.concat($2::pg_catalog.text, "
                           "'.', $1::pg_catalog.text)))"),
            lockName);
        m_connection.exec(QStringLiteral("CREATE TEMPORARY TABLE %1 (\"KEY\" pg_catalog.text "
                                         "PRIMARY KEY) ON COMMIT DROP")
                              .arg(seenTable()));
        PgParams name;
        name.add(syncTable());
        m_syncTableExists =
            m_connection.exec(QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NOT NULL"), name)
                .text(0, 0) == QLatin1String("t");
        m_syncSequence.reset();
    } catch (const DataError &error) {
        abandonTransaction();
        throw error.reworded(QStringLiteral("Не удалось начать запись в таблицу %1 в %2 (%3)")
                                 .arg(tableShown(), name(), error.message()));
    }
}

std::vector<DirectoryStorage::SyncedRow> PgStorage::findSynced(const QStringList &keys)
{
    checkWritable();
    std::vector<SyncedRow> found;
    if (keys.isEmpty())
        return found;
    PgParams params;
    params.add(textArray(keys));
    // A key given twice is kept once by ON CONFLICT, which DO NOTHING allows within a statement.
    m_connection.exec(QStringLiteral("INSERT INTO %1 SELECT k FROM "
                                     "pg_catalog.unnest($1::pg_catalog.text[]) AS k "
                                     "ON CONFLICT DO NOTHING")
                          .arg(seenTable()),
                      params);
    if (!m_syncTableExists)
        return found;
    // Each key looked up by itself (LIMIT keeps the planner from turning the lookups into a
    // join): tables that this sync is filling have no statistics yet, and a join planned
    // without them reads every row made so far for each page.
    const PgResult rows = m_connection.exec(
        QStringLiteral("SELECT s.\"KEY\", s.\"SIGN\", r.* FROM "
                       "pg_catalog.unnest($1::pg_catalog.text[]) WITH ORDINALITY AS k(key, n) "
                       "CROSS JOIN LATERAL (SELECT \"KEY\", \"SIGN\", \"ID\" FROM %3 WHERE "
                       "\"KEY\" OPERATOR(pg_catalog.=) k.key LIMIT 1) AS s CROSS JOIN LATERAL "
                       "(SELECT %1, %2 FROM %4 WHERE %1 OPERATOR(pg_catalog.=) s.\"ID\" LIMIT 1) "
                       "AS r ORDER BY k.n")
            .arg(id(), columns(), syncTable(), table()),
        params);
    for (int r = 0; r < rows.rowCount(); ++r) {
        SyncedRow synced{rows.text(r, 0), rows.int64(r, 2), {}};
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            synced.values[std::size_t(c)] = rows.text(r, c + 3);
        if (syncSignature(synced.values) == rows.text(r, 1))
            found.push_back(std::move(synced));
    }
    return found;
}

void PgStorage::linkSynced(const QString &key, qint64 rowId, const RowValues &values)
{
    PgParams params;
    params.add(key);
    params.add(rowId);
    params.add(syncSignature(values));
    m_connection.exec(QStringLiteral("INSERT INTO %1 (\"KEY\", \"ID\", \"SIGN\") VALUES ($1, "
                                     "$2::bigint, $3) ON CONFLICT (\"KEY\") DO UPDATE SET \"ID\" = "
                                     "excluded.\"ID\", \"SIGN\" = excluded.\"SIGN\"")
                          .arg(syncTable()),
                      params);
}

qint64 PgStorage::insertSynced(const QString &key, const RowValues &values)
{
    if (!m_syncTableExists) {
        m_connection.exec(QStringLiteral("CREATE TABLE %1 (\"KEY\" pg_catalog.text PRIMARY KEY, "
                                         "\"ID\" bigint NOT NULL, \"SIGN\" pg_catalog.text "
                                         "NOT NULL)")
                              .arg(syncTable()));
        m_syncTableExists = true;
    }
    const qint64 rowId = insertRow(values);
    linkSynced(key, rowId, values);
    return rowId;
}

namespace {

// An array literal of texts, a blank value as NULL.
QString nullableTextArray(const std::vector<RowValues> &rows, int c)
{
    QStringList elements;
    elements.reserve(qsizetype(rows.size()));
    for (const RowValues &row : rows) {
        QString value = row[std::size_t(c)];
        if (value.isNull()) {
            elements << QStringLiteral("NULL");
            continue;
        }
        value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        value.replace(QLatin1Char('"'), QLatin1String("\\\""));
        elements << QLatin1Char('"') + value + QLatin1Char('"');
    }
    return QLatin1Char('{') + elements.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

void PgStorage::insertSyncedRows(const QStringList &keys, const std::vector<RowValues> &rows)
{
    checkWritable();
    if (keys.isEmpty())
        return;
    // One statement for the page instead of two a row: each statement on the table also moves
    // its change counter, whose one row would otherwise be updated once a row.
    if (!m_syncSequence) {
        PgParams names;
        names.add(table());
        names.add(identityColumn());
        const PgResult found = m_connection.exec(
            QStringLiteral("SELECT pg_catalog.pg_get_serial_sequence($1, $2), a.attidentity "
                           "FROM pg_catalog.pg_attribute AS a WHERE a.attrelid "
                           "OPERATOR(pg_catalog.=) $1::pg_catalog.regclass AND a.attname "
                           "OPERATOR(pg_catalog.=) $2"),
            names);
        m_syncSequence =
            found.rowCount() == 1 && !found.isNull(0, 0) ? found.text(0, 0) : QString();
        m_syncIdentityAlways = found.rowCount() == 1 && found.text(0, 1) == QLatin1String("a");
    }
    if (m_syncSequence->isEmpty()) {
        DirectoryStorage::insertSyncedRows(keys, rows);
        return;
    }
    if (!m_syncTableExists) {
        m_connection.exec(QStringLiteral("CREATE TABLE %1 (\"KEY\" pg_catalog.text PRIMARY KEY, "
                                         "\"ID\" bigint NOT NULL, \"SIGN\" pg_catalog.text "
                                         "NOT NULL)")
                              .arg(syncTable()));
        m_syncTableExists = true;
    }
    PgParams params;
    params.add(textArray(keys));
    QStringList signatures;
    signatures.reserve(keys.size());
    for (const RowValues &row : rows)
        signatures << syncSignature(row);
    params.add(textArray(signatures));
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        params.add(nullableTextArray(rows, c));
    params.add(*m_syncSequence);
    QStringList arrays;
    QStringList fields;
    for (int c = 0; c < SubscriberRecord::ColumnCount + 2; ++c)
        arrays << QStringLiteral("pg_catalog.unnest($%1::pg_catalog.text[])").arg(c + 1);
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        fields << QStringLiteral("c%1").arg(c);
    const QString sql =
        QStringLiteral("WITH input AS (SELECT u.*, pg_catalog.nextval($%1::pg_catalog.regclass) "
                       "AS id FROM ROWS FROM (%2) WITH ORDINALITY AS u(k, sign, %3, n)), made AS "
                       "(INSERT INTO %4 (%5, %6) %7 SELECT id, %3 "
                       "FROM input ORDER BY n) INSERT INTO %8 (\"KEY\", \"ID\", \"SIGN\") "
                       "SELECT k, id, sign FROM input ON CONFLICT (\"KEY\") DO UPDATE SET \"ID\" "
                       "= excluded.\"ID\", \"SIGN\" = excluded.\"SIGN\"")
            .arg(QString::number(SubscriberRecord::ColumnCount + 3),
                 arrays.join(QLatin1String(", ")), fields.join(QLatin1String(", ")), table(), id(),
                 columns(),
                 m_syncIdentityAlways ? QStringLiteral("OVERRIDING SYSTEM VALUE") : QString(),
                 syncTable());
    // A refused row (a character the database's encoding lacks…) is told by the row-by-row
    // way, which names it: the page is tried again so, from where it began.
    m_connection.command("SAVEPOINT kelvo_sync_page");
    bool made = false;
    try {
        m_connection.exec(sql, params);
        made = true;
    } catch (const DataError &error) {
        // Only a value refused (a data exception: class 22, or a constraint: 23); anything
        // else is told as it is.
        const QByteArray state = m_connection.lastState();
        if (!state.startsWith("22") && !state.startsWith("23"))
            throw;
        try {
            m_connection.command("ROLLBACK TO SAVEPOINT kelvo_sync_page");
        } catch (const DataError &) {
            throw error; // the connection is gone: what the statement met is what to tell
        }
    }
    if (!made)
        DirectoryStorage::insertSyncedRows(keys, rows);
    m_connection.command("RELEASE SAVEPOINT kelvo_sync_page");
}

void PgStorage::updateSynced(const QString &key, qint64 rowId, unsigned changed,
                             const RowValues &values)
{
    checkWritable();
    QStringList sets;
    PgParams params;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (changed & (1u << c)) {
            params.add(values[std::size_t(c)]);
            sets << QStringLiteral("%1 = $%2").arg(column(c)).arg(params.count());
        }
    }
    if (sets.isEmpty())
        return;
    params.add(rowId);
    try {
        m_connection.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3 OPERATOR(pg_catalog.=) "
                                         "$%4::bigint")
                              .arg(table(), sets.join(QLatin1String(", ")), id(),
                                   QString::number(params.count())),
                          params);
    } catch (const DataError &error) {
        refuseWrite(error, "UPDATE", values, changed);
    }
    linkSynced(key, rowId, values);
}

qint64 PgStorage::removeUnseen(bool apply,
                               const std::function<void(const RowValues &values)> &removed)
{
    checkWritable();
    if (!m_syncTableExists)
        return 0;
    const PgResult rows = m_connection.exec(
        QStringLiteral("SELECT s.\"SIGN\", r.%1, %2 FROM %3 AS s LEFT JOIN %4 AS r ON r.%1 "
                       "OPERATOR(pg_catalog.=) s.\"ID\" WHERE %5 ORDER BY s.\"ID\"")
            .arg(id(), columns(), syncTable(), table(), unseen()));
    QStringList ids;
    for (int r = 0; r < rows.rowCount(); ++r) {
        if (rows.isNull(r, 1))
            continue; // the row was deleted by hand; only its key is left
        RowValues values;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            values[std::size_t(c)] = rows.text(r, c + 2);
        if (syncSignature(values) != rows.text(r, 0))
            continue; // changed by hand since: no longer the sync's
        ids << QString::number(rows.int64(r, 1));
        if (removed)
            removed(values);
    }
    if (!apply || rows.rowCount() == 0)
        return ids.size();
    // Only when there is a row to delete: the table's change counter counts every statement.
    if (!ids.isEmpty()) {
        PgParams params;
        params.add(QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}'));
        try {
            m_connection.exec(
                QStringLiteral("DELETE FROM %1 WHERE %2 OPERATOR(pg_catalog.=) ANY ($1::bigint[])")
                    .arg(table(), id()),
                params);
        } catch (const DataError &error) {
            throw refusal(error, "DELETE", 0);
        }
    }
    m_connection.exec(QStringLiteral("DELETE FROM %1 AS s WHERE %2").arg(syncTable(), unseen()));
    return ids.size();
}

void PgStorage::commitSync()
{
    checkWritable();
    if (!m_connection.inTransaction())
        throw DataError(QStringLiteral("Синхронизация не начата"));
    finishWrite();
}
