#pragma once

#include "core/SubscriberRecord.h"

#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class RowBlock;
class RowIndex;

// What both engines' storages are built from: the parts of reading and writing the table that
// do not depend on the engine.
namespace StorageEngine {

// Where each of the eight columns stands among a statement's result columns, found by name;
// other columns (an identity, extra columns) are left out. Throws DataError unless the eight
// are all there, in table order.
std::array<int, SubscriberRecord::ColumnCount> recordColumns(const QStringList &names);
// Whether rows are better read with one range scan than one by one: ascending and close
// together, as a whole table's rows are, not scattered far apart as a search finds them.
bool readAsOneRange(const qint64 *ids, int count);
// The lowest identity that a read going on after after may find: the smallest of all where
// after is none, none where nothing can follow (after is the largest). The engines read from
// it inclusively, so that every identity can be read, the smallest and the largest included.
std::optional<qint64> firstAfter(std::optional<qint64> after);
// Copies a statement's result into rows: its columns named by columnName(0 … columnCount - 1)
// and mapped with recordColumns(); nextRow() moves to the next result row, false after the
// last, and value(c) is column c of that row.
void appendSelected(int columnCount, const std::function<QString(int)> &columnName,
                    const std::function<bool()> &nextRow,
                    const std::function<QByteArrayView(int)> &value, RowBlock &rows);
// Fills index from the table's row count and, where there are rows, the lowest and highest
// identity that bounds() reads: one range when the identities have no gaps, else the list that
// list() reads in order. table names the table in the engine's words.
void fillIdentities(RowIndex &index, const QString &table, qint64 rows,
                    const std::function<std::pair<qint64, qint64>()> &bounds,
                    const std::function<std::vector<qint64>(qint64 rows)> &list);
// The columns the search window searches by for which wanted(column) holds, in its order.
std::vector<int> searchColumnsWhere(const std::function<bool(int column)> &wanted);
// "INSERT INTO table (columns) VALUES (m1, m2, …)", markers numbered from 1 after sign.
QString insertStatement(const QString &table, const QString &columns, QChar markerSign);

} // namespace StorageEngine
