#pragma once

#include "core/SearchStatement.h"

#include <QString>
#include <QStringList>

#include <vector>

// The statements that make the directory's table and the objects beside it on the server, and
// those a search runs. Every statement here names what it makes by its schema, and names the
// operators and functions it uses by theirs, so that nothing planted on the search path stands
// in for them.
namespace PgStatements {

// The statement that makes the table in schema (in the first schema of the search path where
// schema is empty).
QString createTableStatement(const QString &schema = {});
// The statements that make the table's change counter, run right after the table is made: a
// table of one row, "RedEzo_version", and a trigger that adds one to it after every statement
// that writes to "RedEzo", whoever runs it. Editors need no right on the counter (the
// trigger's function runs with its maker's rights); readers need SELECT on it.
QStringList versionStatements(const QString &schema);
// The statements that make the counts a search by one column reads instead of counting its
// rows: a table "RedEzo_counts" of how many rows hold each value of a searched column that a
// thousand rows or more hold, filled from the rows as they stand, and triggers that keep it as
// every statement that writes to "RedEzo" left it, whoever runs it. Readers need SELECT on it,
// and see no count while the table has row security; without the right a search counts its
// rows itself.
QStringList keptCountStatements(const QString &schema);
// The statement that fills the empty counts table from the rows as they stand, as
// keptCountStatements() makes it.
QString countAllStatement(const QString &schema);
// The statements that make the history (see StorageHistory) in schema, run after the rows a new
// directory is made with, or by the index command: the table "RedEzo_history", an index of its
// entries by the change counter's value, a function that records what each statement that
// writes to "RedEzo" changed, whoever runs it, with its account and application, and its four
// triggers, which fire after the counter's (their names sort after it), so that each entry
// holds the counter's value of its statement (NULL where there is no counter, withCounter
// false). Nobody but the owner has any right on the table. A table that is there already
// (made before, its triggers dropped) is kept; the function and the triggers are made afresh.
QStringList historyStatements(const QString &schema, bool withTable, bool withCounter);

// The statements a search runs, its values bound as $1, $2, … in the conditions' order: the
// count of the rows it finds, and a stretch of their identities, those from the identity bound
// next on, as many as the number after that (all for NULL). The table is named in schema, or
// found through the search path where schema is empty.
QString searchCountStatement(const std::vector<SearchCondition> &conditions,
                             const QString &schema = {});
QString searchStatement(const std::vector<SearchCondition> &conditions, const QString &schema = {});

} // namespace PgStatements
