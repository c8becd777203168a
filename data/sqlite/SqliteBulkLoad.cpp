#include "sqlite/SqliteBulkLoad.h"

#include "core/DataError.h"
#include "files/RegularFile.h"
#include "files/StagedFile.h"
#include "sqlite/SqliteHistory.h"
#include "sqlite/SqliteSchema.h"
#include "sqlite/SqliteSql.h"
#include "sqlite/SqliteStorage.h"
#include "storage/ReadTransaction.h"
#include "storage/RowBlock.h"
#include "storage/StorageEngine.h"

#include <QUtf8StringView>

#include <sqlite3.h>

using namespace SqliteSql;

namespace {

// Why a stored value cannot be read as the text it is written back as, or nothing when it
// can. The program writes only UTF-8 texts, but another program may have written bytes that
// are no UTF-8, a BLOB or a text with a NUL inside: a CSV file would hold them as bytes that
// no import takes back, and the server refuses them.
QString notText(const SqliteStatement &statement, int column)
{
    // The storage class first: reading a BLOB as text converts it.
    switch (statement.type(column)) {
    case SQLITE_BLOB:
        return QStringLiteral("двоичные данные (BLOB), а не текст");
    case SQLITE_TEXT: {
        const QByteArrayView bytes = statement.utf8(column);
        if (bytes.contains('\0'))
            return QStringLiteral("текст с нулевым байтом внутри");
        if (!QUtf8StringView(bytes).isValidUtf8())
            return QStringLiteral("байты, которые не являются текстом UTF-8");
        break;
    }
    default:
        break;
    }
    return {};
}

} // namespace

void SqliteBulkLoad::refuseNotText(const SqliteStatement &statement, qint64 place)
{
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        const QString why = notText(statement, c);
        if (why.isEmpty())
            continue;
        // The full name helps find the row, where it is itself readable.
        QString who;
        if (c != SubscriberRecord::Fio && notText(statement, SubscriberRecord::Fio).isEmpty()) {
            QString fio = statement.text(SubscriberRecord::Fio).trimmed();
            if (fio.size() > 60)
                fio = fio.left(60) + QChar(0x2026);
            if (!fio.isEmpty())
                who = QStringLiteral(" (%1)").arg(fio);
        }
        throw DataError(QStringLiteral("Строка %1 справочника%2, столбец %3: в нём %4; такое "
                                       "значение нельзя ни выгрузить, ни перенести без потерь, "
                                       "исправьте его и повторите команду")
                            .arg(place)
                            .arg(who, SubscriberRecord::name(c), why));
    }
}

SqliteBulkLoad::SqliteBulkLoad(SqliteSession &session, SqliteSchema &schema)
    : m_session(session), m_connection(session.connection()), m_schema(schema)
{
    m_session.whenClosing([this] { m_append = {}; });
}

void SqliteBulkLoad::create(IfMadeMeanwhile meanwhile)
{
    m_session.close();
    RegularFile::check(m_session.path());
    if (exists(m_session.path())) {
        // Another run made the directory since the caller found none there: the rows go into
        // it, as they would had it appeared while this one was being made.
        if (meanwhile == IfMadeMeanwhile::AddToIt) {
            m_session.open(StorageSession::Access::Append);
            m_addedToOneMadeMeanwhile = true;
            return;
        }
        throw DataError(QStringLiteral("Файл «%1» уже существует").arg(m_session.path()));
    }
    // Made under a temporary name beside its own and put in place only by commitAppend(), so
    // that the name never holds a half-made file and nothing that appears there meanwhile is
    // replaced or removed.
    m_session.setStaged(std::make_unique<StagedFile>(m_session.path()));
    StagedFile *staged = m_session.staged();
    m_addIfMadeMeanwhile = meanwhile == IfMadeMeanwhile::AddToIt;
    m_addedToOneMadeMeanwhile = false;
    try {
        try {
            m_connection.open(staged->path());
        } catch (const DataError &error) {
            // The text names the temporary file; say the same of the one the user gave.
            QString text = error.message();
            text.replace(staged->path(), m_session.path());
            throw error.reworded(text);
        }
        m_session.beginWrite();
        m_connection.execute(SubscriberRecord::createTableStatement());
    } catch (const DataError &) {
        m_session.close();
        throw;
    }
}

void SqliteBulkLoad::beginAppend()
{
    startAppend(false);
}

bool SqliteBulkLoad::beginAppendIfEmpty()
{
    return startAppend(true);
}

bool SqliteBulkLoad::startAppend(bool onlyIfEmpty)
{
    m_session.checkOpen();
    // create() began the transaction that made the table.
    if (sqlite3_get_autocommit(m_connection.handle()))
        m_session.beginWrite();
    try {
        if (onlyIfEmpty) {
            SqliteStatement rows(m_connection.handle(),
                                 QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(table()));
            if (rows.step() && rows.int64(0) != 0) {
                rows = {};
                rollbackAppend();
                return false;
            }
        }
        m_append = SqliteStatement(m_connection.handle(),
                                   StorageEngine::insertStatement(
                                       table(), SubscriberRecord::columnList(), QLatin1Char('?')));
    } catch (const DataError &) {
        rollbackAppend();
        throw;
    }
    return true;
}

void SqliteBulkLoad::appendRow(const Utf8Row &values)
{
    if (!m_append.isValid())
        throw DataError(QStringLiteral("Добавление строк не начато"));
    // The values are stepped before the call returns, so the engine need not copy them.
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        m_append.bindUnowned(c + 1, values[c]);
    m_append.run();
}

void SqliteBulkLoad::commitAppend()
{
    if (!m_append.isValid())
        throw DataError(QStringLiteral("Добавление строк не начато"));
    m_append = {};
    commitWrite();
}

void SqliteBulkLoad::commitWrite()
{
    try {
        // A new directory gets the search's indexes after its rows, which is faster than
        // keeping them up row by row, and in the same transaction.
        if (m_session.staged()) {
            for (const SubscriberRecord::Column column : SearchCriteria::columns())
                m_schema.makeIndex(column);
            // The history begins after the rows a new directory is made with.
            SqliteHistory::make(m_connection);
        }
        m_connection.execute(QStringLiteral("COMMIT"));
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("%1: %2").arg(m_session.path(), error.message()));
    }
    StagedFile *staged = m_session.staged();
    if (!staged)
        return;
    m_connection.close();
    if (!staged->place()) {
        if (!m_addIfMadeMeanwhile)
            throw DataError(QStringLiteral("Файл «%1» появился, пока создавался новый справочник; "
                                           "он не изменён, а новый справочник не записан")
                                .arg(m_session.path()));
        addToTheFileThatAppeared();
    }
    m_session.setStaged(nullptr);
}

// Another run made the directory while this one filled its own: the rows go into that one,
// as they would have had it been there from the start.
void SqliteBulkLoad::addToTheFileThatAppeared()
{
    SqliteConnection staged;
    staged.open(m_session.staged()->path(), SqliteConnection::Access::ReadOnly);
    SqliteStatement select(staged.handle(), QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                                .arg(SubscriberRecord::columnList(), table()));
    SqliteStorage existing(m_session.path());
    existing.session().open(StorageSession::Access::Append);
    StorageBulkLoad &load = existing.bulkLoad();
    load.beginAppend();
    Utf8Row row;
    while (select.step()) {
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            row[c] = select.value(c);
        load.appendRow(row);
    }
    load.commitAppend();
    m_addedToOneMadeMeanwhile = true;
}

void SqliteBulkLoad::rollbackAppend()
{
    m_append = {};
    m_session.rollbackWrite();
}

void SqliteBulkLoad::readAll(int pageRows, const std::function<void(const RowBlock &rows)> &page)
{
    m_session.checkOpen();
    const ReadTransaction transaction(FileReads{m_connection});
    SqliteStatement statement(m_connection.handle(),
                              QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                  .arg(SubscriberRecord::columnList(), table()));
    readPages(statement, pageRows, true, page);
}

void SqliteBulkLoad::readFound(const std::vector<SearchCondition> &conditions, int pageRows,
                               const std::function<void(qint64 rows)> &counted,
                               const std::function<void(const RowBlock &rows)> &page)
{
    m_session.checkOpen();
    // The count and the rows under one read lock (or, with a write-ahead log, in one snapshot).
    const ReadTransaction transaction(FileReads{m_connection});
    const QString where =
        conditions.empty() ? QString() : QStringLiteral(" WHERE ") + searchWhere(conditions);
    sqlite3 *db = m_connection.handle();
    if (counted) {
        SqliteStatement count(db, QStringLiteral("SELECT count(*) FROM %1%2").arg(table(), where));
        bindFrom(count, 1, conditions);
        count.step();
        counted(count.int64(0));
    }
    SqliteStatement statement(db, QStringLiteral("SELECT %1 FROM %2%3 ORDER BY rowid")
                                      .arg(SubscriberRecord::columnList(), table(), where));
    bindFrom(statement, 1, conditions);
    readPages(statement, pageRows, false, page);
}

void SqliteBulkLoad::readPages(SqliteStatement &statement, int pageRows, bool refuse,
                               const std::function<void(const RowBlock &rows)> &page)
{
    RowBlock rows(SubscriberRecord::ColumnCount);
    qint64 place = 0;
    while (statement.step()) {
        if (refuse)
            refuseNotText(statement, ++place);
        SqliteSql::appendRow(statement, 0, rows);
        if (rows.rowCount() >= pageRows) {
            page(rows);
            rows.clear();
        }
    }
    if (rows.rowCount() > 0)
        page(rows);
}
