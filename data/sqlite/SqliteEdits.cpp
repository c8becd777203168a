/*
 * Inserts, updates and deletes single rows of the directory table on the session's connection. A
 * write clears m_lastWrite before its statement runs and sets it from the session's stamp only
 * after the statement has succeeded, so a failed write leaves no older stamp behind. Update and
 * delete put the row's earlier values into the WHERE clause beside the rowid, so a row that was
 * changed or removed meanwhile matches nothing and the call returns false rather than throwing.
 */
#include "sqlite/SqliteEdits.h"

#include "core/DataError.h"
#include "sqlite/SqliteSession.h"
#include "sqlite/SqliteSql.h"
#include "storage/RowBlock.h"
#include "storage/StorageEngine.h"

#include <QStringList>

#include <sqlite3.h>

using namespace SqliteSql;

SqliteEdits::SqliteEdits(SqliteSession &session)
    : m_session(session), m_connection(session.connection())
{}

qint64 SqliteEdits::insertRow(const RowValues &values)
{
    m_session.checkOpen();
    m_lastWrite = {};
    try {
        SqliteStatement statement(m_connection.handle(),
                                  StorageEngine::insertStatement(
                                      table(), SubscriberRecord::columnList(), QLatin1Char('?')));
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            statement.bind(c + 1, values[c]);
        statement.run();
    } catch (const DataError &error) {
        throw m_session.writeFailure(error);
    }
    // Read before stampWrite(), as a later insert on this connection would replace the number. An
    // insert made by a trigger does not: the engine restores the value when the trigger ends.
    const qint64 id = sqlite3_last_insert_rowid(m_connection.handle());
    m_lastWrite = m_session.stampWrite();
    return id;
}

bool SqliteEdits::updateRow(qint64 id, unsigned changed, const RowValues &values,
                            const RowValues &stored)
{
    m_session.checkOpen();
    // Only the changed columns are written, and only when the row still holds what was read
    // when editing began: another program's change is never overwritten unseen.
    QStringList sets;
    QStringList checks;
    // Numbers go out in three runs: changed columns, rowid, stored values. With changed = 5
    // (columns 0 and 2), SET takes ?1 and ?2, rowid ?3, and the checks start at ?4.
    int parameter = 1;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (changed & (1u << c))
            sets << QStringLiteral("%1 = ?%2").arg(SubscriberRecord::name(c)).arg(parameter++);
    }
    // An empty change set succeeds without touching the file, and m_lastWrite keeps its earlier
    // value.
    if (sets.isEmpty())
        return true;
    const int rowidParameter = parameter++;
    m_lastWrite = {};
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        checks << QStringLiteral("%1 = ?%2")
                      .arg(storedForm(SubscriberRecord::name(c)))
                      .arg(parameter++);
    try {
        SqliteStatement statement(m_connection.handle(),
                                  QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3 AND %4")
                                      .arg(table(), sets.join(QLatin1String(", ")))
                                      .arg(rowidParameter)
                                      .arg(checks.join(QLatin1String(" AND "))));
        // Binding counts from 1 again and must follow the same three runs, or values land in the
        // wrong columns.
        parameter = 1;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            if (changed & (1u << c))
                statement.bind(parameter++, values[c]);
        }
        statement.bind(parameter++, id);
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            statement.bind(parameter++, stored[c]);
        statement.run();
    } catch (const DataError &error) {
        throw m_session.writeFailure(error);
    }
    return stampIfOneRowChanged();
}

bool SqliteEdits::deleteRow(qint64 id, const RowBlock &shown, int shownRow)
{
    m_session.checkOpen();
    m_lastWrite = {};
    QStringList checks;
    // IS lets NULL match NULL, where = would match no row. COLLATE BINARY makes a difference in
    // case alone count, whatever collation the column declares.
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        checks << QStringLiteral("CAST(%1 AS TEXT) IS ?%2 COLLATE BINARY")
                      .arg(SubscriberRecord::name(c))
                      .arg(c + 2);
    try {
        SqliteStatement statement(m_connection.handle(),
                                  QStringLiteral("DELETE FROM %1 WHERE rowid = ?1 AND %2")
                                      .arg(table(), checks.join(QLatin1String(" AND "))));
        statement.bind(1, id);
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            statement.bindUtf8(c + 2, shown.utf8(shownRow, c), shown.isNull(shownRow, c));
        statement.run();
    } catch (const DataError &error) {
        throw m_session.writeFailure(error);
    }
    return stampIfOneRowChanged();
}

bool SqliteEdits::stampIfOneRowChanged()
{
    // A rowid names at most one row, so this is 0 or 1; rows that triggers add are not counted.
    if (sqlite3_changes(m_connection.handle()) != 1)
        return false;
    m_lastWrite = m_session.stampWrite();
    return true;
}
