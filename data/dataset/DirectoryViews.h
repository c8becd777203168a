#pragma once

#include <QString>
#include <QStringList>

class DataSource;
class QueryDataset;
struct SearchStatement;
class TableDataset;

// Shows the whole table at its first row, editable. An edit in progress is discarded.
void ShowAllRecords(DataSource &source, TableDataset &table);

// Shows the result of a search: the statement's text is kept as the result's statement, and
// its conditions and values are what runs. The binding moves before the open, so a failed open
// leaves it on the closed result.
void RunSearch(DataSource &source, QueryDataset &query, const SearchStatement &search);

// Shows the result of any other selection statement, in the engine's own language, with its
// values bound to its parameters in order; the result is read whole.
void RunSearch(DataSource &source, QueryDataset &query, const QString &statement,
               const QStringList &values);
