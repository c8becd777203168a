#pragma once

#include <QString>
#include <QStringList>

class DataSource;
class QueryDataset;
class TableDataset;

// Shows the whole table at its first row, editable. An edit in progress is discarded.
void ShowAllRecords(DataSource &source, TableDataset &table);

// Shows the result of a selection statement with its values bound to its parameters in order.
// The binding moves before the open, so a failed open leaves it on the closed result.
void RunSearch(DataSource &source, QueryDataset &query, const QString &statement,
               const QStringList &values);
