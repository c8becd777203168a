/*
 * Runs a search over the directory file and serves its rows by number. doOpen checks the
 * statement's parameters and columns, then tries loadIdentities, which keeps only rowids and
 * leaves the connection open for reading pages. If that does not apply, loadRows copies the whole
 * result and the connection is closed. m_byIdentity records which way was taken, and page() hides
 * the difference from the three readers.
 */
#include "QueryDataset.h"

#include "DataError.h"
#include "DirectoryFile.h"
#include "SqliteStatement.h"

#include <QRegularExpression>

#include <optional>
#include <vector>

QueryDataset::QueryDataset(QObject *parent) : Dataset(parent) {}

// With T as the table's name, "select * from T where a = ?" becomes "SELECT rowid FROM T where a =
// ?". The lookahead demands a space or the end after the name without consuming it, so a longer
// name does not match and the tail keeps its leading space.
QString QueryDataset::identityStatement(const QString &text)
{
    // Only the exact shape is rewritten, and only its selected columns change: what follows the
    // table's name (conditions, order, limits) is kept as it is.
    static const QRegularExpression plainSelection(
        QStringLiteral("\\A\\s*SELECT\\s+\\*\\s+FROM\\s+%1(?=\\s|\\z)")
            .arg(SubscriberRecord::tableName()),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = plainSelection.match(text);
    if (!match.hasMatch())
        return {};
    return QStringLiteral("SELECT rowid FROM %1").arg(SubscriberRecord::tableName()) +
           text.mid(match.capturedEnd());
}

void QueryDataset::doOpen()
{
    const QString text = m_sql.join(QLatin1Char('\n'));
    if (text.trimmed().isEmpty())
        throw DataError(QStringLiteral("Нет текста запроса"));
    DirectoryFile::checkReadable(m_fileName);
    // Read-only: a search can never change the file, whatever its statement says.
    m_connection.open(m_fileName, SqliteConnection::Access::ReadOnly);
    try {
        SqliteStatement statement(m_connection.handle(), text);
        // The engine would treat an unbound parameter as NULL and quietly find the wrong rows, so
        // the counts must agree.
        if (statement.parameterCount() != m_values.size())
            throw DataError(QStringLiteral("Запрос ждёт %1 значений, а передано %2")
                                .arg(statement.parameterCount())
                                .arg(m_values.size()));
        bool same = statement.columnCount() == SubscriberRecord::ColumnCount;
        // Order counts as well as names, because rows are later read by column position.
        for (int c = 0; same && c < SubscriberRecord::ColumnCount; ++c)
            same = SubscriberRecord::indexOf(statement.columnName(c)) == c;
        if (!same) {
            QStringList found;
            for (int c = 0; c < statement.columnCount(); ++c)
                found << statement.columnName(c);
            throw DataError(
                QStringLiteral("Запрос должен вернуть столбцы %1, а возвращает %2")
                    .arg(SubscriberRecord::columnList(), found.join(QLatin1String(", "))));
        }
        // Returns with the connection open, since the page queries still need it.
        if (loadIdentities(text))
            return;
        loadRows(statement);
    } catch (const DataError &) {
        doClose();
        throw;
    }
    m_connection.close(); // the whole result is in memory
}

// False means that nothing was loaded and the caller should read the rows whole. Only a failed
// preparation leads there; an error while stepping goes up to doOpen and fails the open.
bool QueryDataset::loadIdentities(const QString &text)
{
    const QString identities = identityStatement(text);
    if (identities.isEmpty())
        return false;
    std::optional<SqliteStatement> statement;
    try {
        statement.emplace(m_connection.handle(), identities);
    } catch (const DataError &) {
        return false; // not a table with identities after all (a view, say): read it whole
    }
    if (statement->parameterCount() != m_values.size())
        return false;
    // Parameters are numbered from 1, values from 0.
    for (int i = 0; i < m_values.size(); ++i)
        statement->bind(i + 1, m_values[i]);
    std::vector<qint64> rowids;
    while (statement->step())
        rowids.push_back(statement->int64(0));
    // Destroys the statement through the optional, which ends its read of the file before the page
    // queries are prepared.
    statement.reset();
    m_index.setList(std::move(rowids));
    m_pages.prepare(m_connection.handle());
    m_byIdentity = true;
    return true;
}

void QueryDataset::loadRows(SqliteStatement &statement)
{
    for (int i = 0; i < m_values.size(); ++i)
        statement.bind(i + 1, m_values[i]);
    m_rows.clear();
    while (statement.step())
        m_rows.appendRow(statement, 0);
}

void QueryDataset::doClose()
{
    // The page queries belong to the connection, so they go before it closes.
    m_pages.release();
    m_index.clear();
    m_byIdentity = false;
    m_rows = RowBlock(SubscriberRecord::ColumnCount);
    m_connection.close();
}

// The target comes back unchanged: with no editing here, leaving a row cannot add or remove one
// and shift the rest.
int QueryDataset::leaveRow(int targetRow)
{
    m_pages.forgetFailure(); // a move reads the file afresh
    return targetRow;
}

// Gives the block that holds the row and the row's place in it: in a page starting at row 40, row
// 43 is 3. The reference must be used before the next call, which may reorder or evict pages.
const RowBlock &QueryDataset::page(int row, int *rowInPage) const
{
    if (!m_byIdentity) {
        *rowInPage = row;
        return m_rows;
    }
    return m_pages.rowsFor(m_index, row, rowInPage);
}

bool QueryDataset::isNullAt(int row, int column) const
{
    int inPage = 0;
    const RowBlock &rows = page(row, &inPage);
    return rows.isNull(inPage, column);
}

QByteArrayView QueryDataset::utf8At(int row, int column) const
{
    int inPage = 0;
    const RowBlock &rows = page(row, &inPage);
    return rows.utf8(inPage, column);
}

QString QueryDataset::textAt(int row, int column) const
{
    int inPage = 0;
    const RowBlock &rows = page(row, &inPage);
    return rows.text(inPage, column);
}
