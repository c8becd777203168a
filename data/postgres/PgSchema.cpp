#include "postgres/PgSchema.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "postgres/PgReads.h"
#include "postgres/PgSession.h"
#include "postgres/PgSql.h"
#include "postgres/PgStatements.h"
#include "storage/SideTable.h"
#include "storage/StorageEngine.h"

#include <algorithm>

using namespace PgSql;

PgSchema::PgSchema(PgSession &session, PgReads &reads)
    : m_session(session), m_connection(session.connection()), m_reads(reads)
{}

void PgSchema::makeSearchObjects()
{
    QStringList names;
    for (const SubscriberRecord::Column c : SearchCriteria::columns())
        names << indexName(c);
    const std::vector<NamedObject> taken = objectsNamed(names);
    if (!taken.empty())
        throw nameTaken(QStringLiteral("Индексы поиска не созданы"), taken.front());
    for (const SubscriberRecord::Column c : SearchCriteria::columns())
        m_connection.exec(QStringLiteral("CREATE INDEX %1 ON %2 (%3, %4)")
                              .arg(quoted(indexName(c)), m_session.table(), column(c), id()));
    makeSearchCounts();
}

std::vector<PgSchema::NamedObject> PgSchema::objectsNamed(const QStringList &names)
{
    // Everything of the table's schema that bears one of the names, and whether it is an index
    // of this table, led by which column, and valid.
    PgParams params;
    params.add(m_session.table());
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

DataError PgSchema::nameTaken(const QString &notMade, const NamedObject &object) const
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
                         .arg(notMade, quoted(object.name), quoted(m_session.schema()), what));
}

void PgSchema::dropLeftInvalid(int c)
{
    // Only an index of the program's own name on this table, led by the column, and invalid:
    // what a build of this command that failed half-way leaves behind.
    for (const NamedObject &object : objectsNamed({indexName(c)})) {
        if (object.ofTable && !object.valid && object.leadingColumn == SubscriberRecord::name(c))
            m_connection.exec(QStringLiteral("DROP INDEX CONCURRENTLY %1")
                                  .arg(inSchema(m_session.schema(), object.name)));
    }
}

int PgSchema::addIndexes(const std::function<void(int made, int missing)> &progress)
{
    m_session.checkWritable();
    const std::vector<int> indexed = m_reads.indexedColumns();
    const std::vector<int> missing = StorageEngine::searchColumnsWhere(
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
        m_connection.exec(QStringLiteral("DROP INDEX CONCURRENTLY %1")
                              .arg(inSchema(m_session.schema(), object.name)));
    int made = 0;
    for (const int c : missing) {
        // Built without a lock that would hold up the PCs' posts; outside any transaction, as
        // the server needs.
        try {
            m_connection.exec(QStringLiteral("CREATE INDEX CONCURRENTLY %1 ON %2 (%3, %4)")
                                  .arg(quoted(indexName(c)), m_session.table(), column(c), id()));
        } catch (const DataError &error) {
            if (m_connection.lastState() == "42P07")
                throw DataError(QStringLiteral("Индексы поиска созданы не все (%1 из %2): имя %3 в "
                                               "схеме %4 занято другим объектом (%5)")
                                    .arg(QString::number(made), QString::number(missing.size()),
                                         quoted(indexName(c)), quoted(m_session.schema()),
                                         error.message()));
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

bool PgSchema::addSearchCounts()
{
    m_session.checkWritable();
    PgParams params;
    params.add(m_session.countsTable());
    const QString absent = QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NULL");
    if (m_connection.exec(absent, params).text(0, 0) != QLatin1String("t"))
        return false;
    // Counted from the rows as they stand, and kept from the moment the triggers are there: the
    // lock holds the posts of the moment back until both are in, and lets every read go on;
    // another run of the same waits for it, and then finds the counts there.
    m_connection.command("BEGIN");
    try {
        pinSearchPath();
        m_connection.exec(
            QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(m_session.table()));
        const bool make = m_connection.exec(absent, params).text(0, 0) == QLatin1String("t");
        if (make)
            makeSearchCounts();
        m_connection.command("COMMIT");
        return make;
    } catch (const DataError &) {
        m_session.abandonTransaction();
        throw;
    }
}

QStringList PgSchema::addSideTables()
{
    m_session.checkWritable();
    QStringList made;
    m_connection.command("BEGIN");
    try {
        pinSearchPath();
        PgParams names;
        names.add(m_session.table());
        const PgResult owner = m_connection.exec(
            QStringLiteral("SELECT pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(relowner)) "
                           "FROM pg_catalog.pg_class WHERE oid OPERATOR(pg_catalog.=) "
                           "pg_catalog.to_regclass($1)"),
            names);
        for (const SideTable &side : SideTable::all()) {
            const QString name = inSchema(m_session.schema(), side.name);
            PgParams params;
            params.add(name);
            if (m_connection.exec(QStringLiteral("SELECT pg_catalog.to_regclass($1) IS NULL"),
                                  params)
                    .text(0, 0) != QLatin1String("t"))
                continue;
            m_connection.exec(
                QStringLiteral("CREATE TABLE %1 (%2)").arg(name, side.serverDefinition));
            // Made by whoever runs index, kept by the table's owner.
            if (owner.rowCount() == 1)
                m_connection.exec(
                    QStringLiteral("ALTER TABLE %1 OWNER TO %2").arg(name, owner.text(0, 0)));
            made << side.name;
        }
        m_connection.command("COMMIT");
    } catch (const DataError &) {
        m_session.abandonTransaction();
        throw;
    }
    return made;
}

void PgSchema::pinSearchPath()
{
    // A transaction that makes the directory's server objects finds nothing through the search
    // path: every name it uses is qualified, so an object planted in a schema on the path is
    // never taken for the catalogue's own. Rows loaded into a directory that is there keep the
    // session's path, which the administrator's own triggers on the table may rely on; the
    // tool's statements name everything by schema either way.
    m_connection.command("SET LOCAL search_path = pg_catalog, pg_temp");
}

void PgSchema::makeSearchCounts()
{
    const std::vector<NamedObject> taken = objectsNamed({countsTableName(), countsSpentIndex()});
    if (!taken.empty())
        throw nameTaken(QStringLiteral("Счётчики строк для поиска не созданы"), taken.front());
    // A function of the counts' name that somebody else owns would keep its owner when
    // replaced, and run with their rights, seeing every row written, once the triggers call
    // it: it is refused, not replaced.
    PgParams names;
    names.add(m_session.schema());
    names.add(countsFunction());
    names.add(m_session.table());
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
                            .arg(quoted(countsFunction()), quoted(m_session.schema()),
                                 quoted(foreign.text(0, 0)), tableShown()));
    for (const QString &statement : PgStatements::keptCountStatements(m_session.schema()))
        m_connection.exec(statement);
}
