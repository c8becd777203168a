#include "postgres/PgEdits.h"

#include "core/DataError.h"
#include "postgres/PgReads.h"
#include "postgres/PgSession.h"
#include "postgres/PgSql.h"
#include "storage/RowBlock.h"
#include "storage/StorageEngine.h"

using namespace PgSql;

namespace {

bool sameValue(const QString &a, const QString &b)
{
    return a.isNull() == b.isNull() && a == b;
}

} // namespace

PgEdits::PgEdits(PgSession &session, PgReads &reads)
    : m_session(session), m_connection(session.connection()), m_reads(reads),
      m_limits(session.connection())
{}

qint64 PgEdits::insertRow(const RowValues &values)
{
    m_session.checkWritable();
    m_lastWrite = {};
    PgParams params;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        params.add(values[c]);
    qint64 made = 0;
    try {
        made = m_connection
                   .exec(StorageEngine::insertStatement(m_session.table(), columns(),
                                                        QLatin1Char('$')) +
                             QStringLiteral(" RETURNING ") + id(),
                         params)
                   .int64(0, 0);
    } catch (const DataError &error) {
        refuseWrite(error, "INSERT", values, (1u << SubscriberRecord::ColumnCount) - 1);
    }
    m_lastWrite = m_session.stampWrite();
    return made;
}

bool PgEdits::updateRow(qint64 rowId, unsigned changed, const RowValues &values,
                        const RowValues &stored)
{
    m_session.checkWritable();
    // Only the changed columns, and only while the row holds what was read when editing began.
    QStringList sets;
    QStringList checks;
    PgParams params;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (changed & (1u << c)) {
            params.add(values[c]);
            sets << QStringLiteral("%1 = $%2").arg(column(c)).arg(params.count());
        }
    }
    if (sets.isEmpty())
        return true;
    params.add(rowId);
    const int idParameter = params.count();
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        params.add(stored[c]);
        checks << holds(column(c), params.count());
    }
    const QString statement =
        QStringLiteral("UPDATE %1 SET %2 WHERE %3 OPERATOR(pg_catalog.=) $%4::bigint AND %5")
            .arg(m_session.table(), sets.join(QLatin1String(", ")), id(),
                 QString::number(idParameter), checks.join(QLatin1String(" AND ")));
    const std::optional<bool> made = writeOneRow(statement, params, [&](const DataError &error) {
        refuseWrite(error, "UPDATE", values, changed);
    });
    if (made)
        return *made;
    // Whether the first write was made is unknown; a row that holds exactly what was written
    // shows that it was.
    RowValues now;
    RowValues nowStored;
    if (!m_reads.readRow(rowId, now, nowStored))
        return false;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (!sameValue(nowStored[c], (changed & (1u << c)) ? values[c] : stored[c]))
            return false;
    }
    return true;
}

bool PgEdits::deleteRow(qint64 rowId, const RowBlock &shown, int shownRow)
{
    m_session.checkWritable();
    // Only while the row holds what was shown: its identity may have passed to another row.
    QStringList checks;
    PgParams params;
    params.add(rowId);
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        params.add(shown.text(shownRow, c));
        checks << holds(column(c), params.count());
    }
    const QString statement =
        QStringLiteral("DELETE FROM %1 WHERE %2 OPERATOR(pg_catalog.=) $1::bigint AND %3")
            .arg(m_session.table(), id(), checks.join(QLatin1String(" AND ")));
    const std::optional<bool> made = writeOneRow(
        statement, params, [&](const DataError &error) { throw refusal(error, "DELETE", 0); });
    if (made)
        return *made;
    // As for an update: a row that is gone was deleted.
    RowValues now;
    RowValues nowStored;
    return !m_reads.readRow(rowId, now, nowStored);
}

DataError PgEdits::refusal(const DataError &error, const char *privilege, unsigned changed)
{
    if (m_connection.lastState() != "42501")
        return error;
    const QString serverText = error.engineText().isEmpty() ? error.message() : error.engineText();
    const bool inserting = qstrcmp(privilege, "INSERT") == 0;
    // Deleting has no rights by column; the server takes no question about them.
    const bool deleting = qstrcmp(privilege, "DELETE") == 0;
    QStringList refused;
    bool anyColumn = false;
    bool onTable = false;
    bool rowSecurity = false;
    try {
        PgParams params;
        params.add(m_session.table());
        params.add(QString::fromLatin1(privilege));
        QString columnChecks;
        for (int c = 0; !deleting && c < SubscriberRecord::ColumnCount; ++c) {
            params.add(SubscriberRecord::name(c));
            columnChecks += QStringLiteral(", pg_catalog.has_column_privilege(t.oid, $%1, $2)")
                                .arg(params.count());
        }
        const PgResult rights = m_connection.exec(
            QStringLiteral("SELECT pg_catalog.has_table_privilege(t.oid, $2), "
                           "pg_catalog.row_security_active(t.oid)%1 "
                           "FROM (SELECT pg_catalog.to_regclass($1)::pg_catalog.oid AS oid) t")
                .arg(columnChecks),
            params);
        if (rights.rowCount() != 1 || rights.isNull(0, 0))
            return error;
        onTable = rights.text(0, 0) == QLatin1String("t");
        rowSecurity = rights.text(0, 1) == QLatin1String("t");
        for (int c = 0; !deleting && c < SubscriberRecord::ColumnCount; ++c) {
            const bool allowed = rights.text(0, 2 + c) == QLatin1String("t");
            anyColumn = anyColumn || allowed;
            if (!allowed && (changed & (1u << c)))
                refused << QStringLiteral("«%1»").arg(SubscriberRecord::title(c));
        }
    } catch (const DataError &) {
        return error; // the server's own words, when it cannot even be asked why
    }
    QString meaning;
    if (deleting && !onTable)
        meaning = QStringLiteral("нет права удалять записи из этой таблицы");
    else if (!onTable && !anyColumn)
        meaning = inserting ? QStringLiteral("нет права добавлять записи в эту таблицу")
                            : QStringLiteral("нет права изменять эту таблицу");
    else if (!refused.isEmpty() && inserting)
        meaning =
            (refused.size() == 1 ? QStringLiteral("нет права заполнять поле %1 в новой записи")
                                 : QStringLiteral("нет права заполнять поля %1 в новой записи"))
                .arg(refused.join(QLatin1String(", ")));
    else if (!refused.isEmpty())
        meaning = (refused.size() == 1 ? QStringLiteral("нет права изменять поле %1")
                                       : QStringLiteral("нет права изменять поля %1"))
                      .arg(refused.join(QLatin1String(", ")));
    else if (rowSecurity && !deleting)
        meaning = QStringLiteral("правило защиты строк не разрешает вам сохранять запись с "
                                 "такими значениями");
    else
        return error;
    return DataError::fromEngine(DataError::Kind::ReadOnly, serverText,
                                 meaning +
                                     QStringLiteral(". Обратитесь к администратору базы данных"));
}

void PgEdits::refuseWrite(const DataError &error, const char *privilege, const RowValues &values,
                          unsigned columns)
{
    // The server's refusal of a value names neither the column nor the value; the program
    // finds the field that holds it, so that the user knows which one to change.
    const QByteArray state = m_connection.lastState();
    if (state != "22001" && state != "22P05" && state != "22021")
        throw refusal(error, privilege, columns);
    try {
        m_limits.learn(m_session.table());
    } catch (const DataError &) {
        throw error;
    }
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (!(columns & (1u << c)))
            continue;
        const QString problem = m_limits.problem(c, values[c].toUtf8());
        if (problem.isEmpty())
            continue;
        const QString words =
            QStringLiteral("поле «%1»: %2").arg(SubscriberRecord::title(c), problem);
        // Refused on the way, before the server saw it, the value has no server's words.
        if (error.engineText().isEmpty())
            throw DataError(words, DataError::Kind::Refused);
        throw DataError::fromEngine(DataError::Kind::Refused, error.engineText(), words);
    }
    throw error;
}

std::optional<bool> PgEdits::writeOneRow(const QString &statement, const PgParams &params,
                                         const std::function<void(const DataError &error)> &refuse)
{
    m_lastWrite = {};
    try {
        if (m_connection.exec(statement, params).affectedRows() != 1)
            return false;
        m_lastWrite = m_session.stampWrite();
        return true;
    } catch (const DataError &error) {
        if (!m_connection.droppedUnderStatement()) {
            refuse(error);
            throw;
        }
    }
    // The session went with the answer, so whether the write was made is unknown. The write is
    // conditional and safe to repeat; where it then finds nothing to write, the caller tells
    // from the row whether the first one was made.
    if (m_connection.exec(statement, params).affectedRows() == 1)
        return true;
    return std::nullopt;
}
