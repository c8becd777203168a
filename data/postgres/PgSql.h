#pragma once

#include "core/SearchStatement.h"

#include <QString>
#include <QStringList>

#include <vector>

class PgConnection;

// How the server engine's statements name things and quote values, shared by its roles. Names
// are quoted exactly as the program writes them: the table "RedEzo", the columns "SITY" …
// "EMAIL" in upper case, and the row identity "ID". Operators and functions are named by their
// schema (OPERATOR(pg_catalog.=), pg_catalog.count(*)), so that nothing planted on the search
// path stands in for them.
namespace PgSql {

// A name as the server reads it back unchanged, whatever it holds: in double quotes, each of
// its own doubled (the server's quote_ident).
QString quoted(const QString &name);
// The table as messages name it.
QString tableShown();
// The name of the identity column, and the identity column, a column and the eight columns as
// statements write them.
QString identityColumn();
QString id();
QString column(int c);
QString columns();
// A name in the directory's schema, as statements write it; the name alone where the schema is
// not known (the table found only through the search path).
QString inSchema(const QString &schema, const QString &name);
// Texts as one text[] parameter: every element quoted, with its quotes and backslashes
// escaped, so that no text can change the array.
QString textArray(const QStringList &keys);

// The table of the change counter, and the trigger that counts the writes.
QString versionTableName();
QString versionTrigger();
// The rows counted for each value of each searched column, kept by triggers, and their
// function, index and triggers.
QString countsTableName();
QString countsFunction();
QString countsSpentIndex();
QStringList countsTriggers();

// The history (StorageHistory::tableName()): its columns of a value before ("old") and after
// ("new"), "old_SITY", as statements write them; its function, and its triggers for insert,
// update, delete and truncate.
QString historyTableName();
QString historyColumn(const char *side, int c);
QString historyFunction();
QStringList historyTriggers();

// Whether a trigger fires: enabled, for the origin or always.
QString triggerEnabled();
// The table's oid, where its change counter's trigger is there and fires on every kind of write
// (insert, delete, update and truncate: 4 + 8 + 16 + 32 in the trigger's type); no row where it
// is not. The table's and the trigger's names are bound at markers from first on.
QString counterTrigger(int first);
// The column holds the value bound at the marker, a blank value as NULL: IS NOT DISTINCT FROM,
// written with the catalogue's own equality, which that form would look up on the search path.
QString holds(const QString &column, int marker);
// The search's condition, its values bound from marker first on.
QString searchWhere(const std::vector<SearchCondition> &conditions, int first = 1);
// " AND " and the search's condition from marker first on, or nothing where there are no
// conditions: what a read of rows by their identities adds to check them.
QString alsoHolding(const std::vector<SearchCondition> &conditions, int first);

// Reads of one operation see one state of the table, as on the file: see ReadTransaction.
struct ServerReads
{
    PgConnection &connection;
    void begin() const;
    void end() const;
};

} // namespace PgSql
