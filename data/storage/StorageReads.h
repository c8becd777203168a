#pragma once

#include "core/SearchStatement.h"
#include "storage/RowValues.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

class PickList;
class RowBlock;
class RowIndex;

// What the windows read: the rows' identities, the search, the rows themselves, and the
// administrator's own statements. Works in its storage's StorageSession, which must be open.
//
// Rows are known by an identity of the engine's (SQLite's rowid, the server's identity column)
// whose order is the table's natural order.
class StorageReads
{
public:
    virtual ~StorageReads() = default;
    StorageReads(const StorageReads &) = delete;
    StorageReads &operator=(const StorageReads &) = delete;

    // Every row's identity, in natural order.
    virtual void loadIdentities(RowIndex &index) = 0;
    // A search (the rows whose columns equal every condition's text, in natural order) is read
    // a stretch at a time: the count and the first rows first, then the rows after the last one
    // read. Each stretch carries the state of the table it was read in, so that stretches read
    // in the same state are known to join up into one result.
    struct SearchPage
    {
        qint64 total = 0; // searchStart() alone: how many rows the search finds
        std::vector<qint64> ids;
        // The change token of the state the stretch was read in; empty when the engine cannot
        // tell (then no two stretches are known to join up).
        QByteArray state;
    };
    // How many rows the search finds, and the identities of the first limit of them, read in
    // one state.
    virtual SearchPage searchStart(const std::vector<SearchCondition> &conditions, int limit) = 0;
    // The identities of the next limit rows the search finds after the identity after, or from
    // its first row where after is none (all of them when limit is negative), read in one
    // state. Any identity may be after, the smallest included: none is not the same as it.
    virtual SearchPage searchAfter(const std::vector<SearchCondition> &conditions,
                                   std::optional<qint64> after, int limit) = 0;
    // Appends the eight values of each row named, in the order named; a row that no longer
    // exists appends as blank.
    int readRows(const qint64 *ids, int count, RowBlock &rows)
    {
        return readRows(ids, count, {}, rows);
    }
    // The same for the rows a search found, checked against its conditions in the statement
    // that reads them: a row that no longer holds what they ask appends as blank too. Returns
    // how many rows appended as blank.
    virtual int readRows(const qint64 *ids, int count,
                         const std::vector<SearchCondition> &conditions, RowBlock &rows) = 0;
    // The row's values, and each value as edits compare it (the engine's own form); false when
    // there is no such row.
    virtual bool readRow(qint64 id, RowValues &values, RowValues &stored) = 0;

    // The form in which readRow() gives a value that the row holds as this text.
    virtual QString storedFormOfText(const QString &text) const { return text; }

    // The lowest identity among the rows whose column holds exactly text (byte for byte); none
    // when no row does. One seek where the column is indexed (indexedColumns()), a scan where
    // it is not.
    virtual std::optional<qint64> firstRowHolding(int column, QByteArrayView text) = 0;
    // The searchable columns that lead an index the search can use (one of the program's,
    // StorageSchema::indexName(), or the administrator's own), in the search window's order.
    virtual std::vector<int> indexedColumns() = 0;

    // Runs any other selection statement in the engine's own language, read-only, with the
    // values bound to its parameters in order. Its result must hold the eight columns by name,
    // in table order; other columns are left out. Appends the rows to rows.
    virtual void select(const QString &statement, const QStringList &values, RowBlock &rows) = 0;

    // Fills each list with the distinct non-empty values of its column in order of first
    // occurrence, when the engine does that faster than a walk of the view's rows; false when
    // it does not (then the caller walks the rows). rows are the view's, in its order; an engine
    // may read the table as it is instead, rows added or deleted since the view was read counted.
    virtual bool distinctValues(const RowIndex &rows, const std::vector<int> &columns,
                                std::vector<PickList *> &lists)
    {
        Q_UNUSED(rows);
        Q_UNUSED(columns);
        Q_UNUSED(lists);
        return false;
    }

protected:
    StorageReads() = default;
};
