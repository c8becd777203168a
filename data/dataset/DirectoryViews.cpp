/*
 * Switches the binding between the whole table and a query result. Each function closes its
 * dataset first, since open() returns at once on an active one, then binds it and opens it.
 */
#include "dataset/DirectoryViews.h"

#include "core/SearchStatement.h"
#include "dataset/DataSource.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"

void ShowAllRecords(DataSource &source, TableDataset &table)
{
    table.close();
    source.setDataSet(&table);
    table.open();
    table.first();
}

void RunSearch(DataSource &source, QueryDataset &query, const SearchStatement &search)
{
    query.close();
    query.sql().clear();
    query.sql().append(search.text);
    query.setValues(search.values);
    query.setSearch(search.conditions);
    source.setDataSet(&query);
    query.open();
}

void RunSearch(DataSource &source, QueryDataset &query, const QString &statement,
               const QStringList &values)
{
    query.close();
    // Without this, conditions set by an earlier search would stay beside a statement they do not
    // belong to.
    query.clearSearch();
    query.sql().clear();
    query.sql().append(statement);
    query.setValues(values);
    source.setDataSet(&query);
    query.open();
}
