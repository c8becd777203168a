/*
 * Builds the names, quoted identifiers and small conditions from which statements are put
 * together, and opens and closes the transaction for reads. The functions ending in Name,
 * Function, Index, Trigger or Triggers, and identityColumn(), return bare names, to be quoted once
 * on the way into a statement; a name quoted twice would mean another object. The conditions take
 * the number of their first marker, so that a caller can place them after parameters of its own.
 */
#include "postgres/PgSql.h"

#include "core/SubscriberRecord.h"
#include "postgres/PgConnection.h"
#include "storage/StorageHistory.h"

namespace PgSql {

QString quoted(const QString &name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString tableShown()
{
    return quoted(SubscriberRecord::tableName());
}

QString identityColumn()
{
    return QStringLiteral("ID");
}

QString id()
{
    return quoted(identityColumn());
}

QString column(int c)
{
    return quoted(SubscriberRecord::name(c));
}

QString versionTableName()
{
    return SubscriberRecord::tableName() + QStringLiteral("_version");
}

QString versionTrigger()
{
    return SubscriberRecord::tableName() + QStringLiteral("_changed");
}

QString textArray(const QStringList &keys)
{
    QStringList elements;
    for (QString key : keys) {
        // Backslashes are doubled before the quotes are escaped; the other way round, the
        // backslash put before a quote would be doubled too and the quote would end the element.
        // So a"b becomes "a\"b", and an empty list gives {}.
        key.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        key.replace(QLatin1Char('"'), QLatin1String("\\\""));
        elements << QLatin1Char('"') + key + QLatin1Char('"');
    }
    return QLatin1Char('{') + elements.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString inSchema(const QString &schema, const QString &name)
{
    // Schema and name are quoted apart: quoted together, the dot would become part of a single
    // name.
    return schema.isEmpty() ? quoted(name) : quoted(schema) + QLatin1Char('.') + quoted(name);
}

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
    // The order matters: keptCountStatements() pairs these names by position with its own list of
    // events.
    for (const char *event : {"insert", "update", "delete", "truncate"})
        names << SubscriberRecord::tableName() + QStringLiteral("_counted_") + QLatin1String(event);
    return names;
}

QString historyTableName()
{
    return StorageHistory::tableName();
}

QString historyColumn(const char *side, int c)
{
    return quoted(QLatin1String(side) + QLatin1Char('_') + SubscriberRecord::name(c));
}

QString historyFunction()
{
    return SubscriberRecord::tableName() + QStringLiteral("_record_history");
}

QStringList historyTriggers()
{
    QStringList names;
    for (const char *event : {"insert", "update", "delete", "truncate"})
        names << historyTableName() + QLatin1Char('_') + QLatin1String(event);
    return names;
}

QString columns()
{
    QStringList names;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        names << column(c);
    return names.join(QLatin1String(", "));
}

QString triggerEnabled()
{
    // The outer brackets keep the OR together where counterTrigger() joins it with AND.
    return QStringLiteral("(tgenabled OPERATOR(pg_catalog.=) 'O' OR "
                          "tgenabled OPERATOR(pg_catalog.=) 'A')");
}

QString counterTrigger(int first)
{
    // The mask 60 leaves out the lower bits for row-level and BEFORE triggers. A trigger on insert
    // and delete alone gives 12, not 60, and so no row.
    return QStringLiteral(
               "SELECT pg_catalog.to_regclass($%1)::pg_catalog.oid FROM "
               "pg_catalog.pg_trigger WHERE tgrelid OPERATOR(pg_catalog.=) "
               "pg_catalog.to_regclass($%1) AND tgname OPERATOR(pg_catalog.=) $%2 AND %3 "
               "AND (tgtype OPERATOR(pg_catalog.&) 60) OPERATOR(pg_catalog.=) 60")
        .arg(first)
        .arg(first + 1)
        .arg(triggerEnabled());
}

QString holds(const QString &column, int marker)
{
    // Equality with NULL yields NULL, not true, hence the second half. Both texts go into one
    // arg() call, so a % in the column's name is not taken for a place marker.
    return QStringLiteral("(%1 OPERATOR(pg_catalog.=) $%2 OR (%1 IS NULL AND $%2 IS NULL))")
        .arg(column, QString::number(marker));
}

QString searchWhere(const std::vector<SearchCondition> &conditions, int first)
{
    // Parameters are numbered from 1: with first at 3, parameter 1 becomes $3 and parameter 2
    // becomes $4.
    return SearchWhereClause(
        conditions, &column,
        [first](int parameter) { return QStringLiteral("$%1").arg(first + parameter - 1); },
        QLatin1StringView(" AND "), QLatin1StringView("OPERATOR(pg_catalog.=)"));
}

QString alsoHolding(const std::vector<SearchCondition> &conditions, int first)
{
    return conditions.empty() ? QString()
                              : QStringLiteral(" AND ") + searchWhere(conditions, first);
}

void ServerReads::begin() const
{
    // The server takes the snapshot at the first query after this, and later reads in the
    // transaction keep to it.
    connection.command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
}

void ServerReads::end() const
{
    // Sends nothing when no transaction is open.
    if (connection.inTransaction())
        connection.command("COMMIT");
}

} // namespace PgSql
