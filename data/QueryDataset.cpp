#include "QueryDataset.h"

#include "DataError.h"
#include "DirectoryFile.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"

#include <sqlite3.h>

namespace {

// A read-only connection: a search can never change the file, whatever its statement says.
class ReadOnlyConnection final
{
public:
    explicit ReadOnlyConnection(const QString &path)
    {
        const QByteArray file = path.toUtf8();
        const int rc = sqlite3_open_v2(file.constData(), &m_db,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString text = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                      : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close(m_db);
            throw DataError(QStringLiteral("%1: %2").arg(path, text));
        }
        sqlite3_busy_timeout(m_db, SqliteConnection::BusyTimeoutMs);
    }
    ~ReadOnlyConnection() { sqlite3_close_v2(m_db); }
    ReadOnlyConnection(const ReadOnlyConnection &) = delete;
    ReadOnlyConnection &operator=(const ReadOnlyConnection &) = delete;

    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace

QueryDataset::QueryDataset(QObject *parent) : Dataset(parent) {}

void QueryDataset::doOpen()
{
    const QString text = m_sql.join(QLatin1Char('\n'));
    if (text.trimmed().isEmpty())
        throw DataError(QStringLiteral("Нет текста запроса"));
    DirectoryFile::checkReadable(m_fileName);
    ReadOnlyConnection connection(m_fileName);
    SqliteStatement statement(connection.handle(), text);
    if (statement.parameterCount() != m_values.size())
        throw DataError(QStringLiteral("Запрос ждёт %1 значений, а передано %2")
                            .arg(statement.parameterCount())
                            .arg(m_values.size()));
    bool same = statement.columnCount() == SubscriberRecord::ColumnCount;
    for (int c = 0; same && c < SubscriberRecord::ColumnCount; ++c)
        same = SubscriberRecord::indexOf(statement.columnName(c)) == c;
    if (!same) {
        QStringList found;
        for (int c = 0; c < statement.columnCount(); ++c)
            found << statement.columnName(c);
        throw DataError(QStringLiteral("Запрос должен вернуть столбцы %1, а возвращает %2")
                            .arg(SubscriberRecord::columnList(), found.join(QLatin1String(", "))));
    }
    for (int i = 0; i < m_values.size(); ++i)
        statement.bind(i + 1, m_values[i]);
    m_rows.clear();
    try {
        while (statement.step())
            m_rows.appendRow(statement, 0);
    } catch (...) {
        m_rows.clear();
        throw;
    }
}

void QueryDataset::doClose()
{
    m_rows = RowBlock(SubscriberRecord::ColumnCount);
}
