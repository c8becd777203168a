/*
 * Makes the search indexes a directory file still lacks, all in one write transaction.
 * addIndexes() gets the indexed columns from SqliteReads, passes each remaining one to makeIndex()
 * and commits, so a failure leaves none of the new ones behind. makeIndex() begins no transaction
 * itself: its caller must have one open on the session's connection.
 */
#include "sqlite/SqliteSchema.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "sqlite/SqliteReads.h"
#include "sqlite/SqliteSession.h"
#include "sqlite/SqliteSql.h"
#include "storage/StorageEngine.h"

#include <algorithm>

using namespace SqliteSql;

SqliteSchema::SqliteSchema(SqliteSession &session, SqliteReads &reads)
    : m_session(session), m_connection(session.connection()), m_reads(reads)
{}

void SqliteSchema::makeIndex(int column)
{
    // A name that something else in the file bears is told, naming it, instead of the engine's
    // bare refusal; the transaction then makes nothing.
    SqliteStatement taken(m_connection.handle(),
                          QStringLiteral("SELECT type, tbl_name FROM sqlite_master "
                                         "WHERE name = ?1 COLLATE NOCASE"));
    // SQLite compares object names without regard to ASCII case, so a name that differs only in
    // case must count as taken too.
    taken.bind(1, indexName(column));
    if (taken.step()) {
        const QString type = taken.text(0);
        const QString what = type == QLatin1String("index")
                                 ? QStringLiteral("индекс таблицы \"%1\"").arg(taken.text(1))
                             : type == QLatin1String("table") ? QStringLiteral("таблица")
                             : type == QLatin1String("view") ? QStringLiteral("представление")
                             : type == QLatin1String("trigger") ? QStringLiteral("триггер")
                                                                : QStringLiteral("объект");
        throw DataError(QStringLiteral("Индексы поиска не созданы: имя \"%1\" уже занято (%2). "
                                       "Переименуйте или удалите этот объект и повторите команду")
                            .arg(indexName(column), what));
    }
    m_connection.execute(QStringLiteral("CREATE INDEX \"%1\" ON %2 (%3)")
                             .arg(indexName(column), table(), SubscriberRecord::name(column)));
}

int SqliteSchema::addIndexes(const std::function<void(int made, int missing)> &progress)
{
    m_session.checkOpen();
    // The write lock comes before the look at the existing indexes, so no other writer can change
    // them before the commit. A failure here is outside the try: no transaction was begun, and
    // beginWrite() has already put the path in the message.
    m_session.beginWrite();
    int made = 0;
    try {
        const std::vector<int> indexed = m_reads.indexedColumns();
        const std::vector<int> missing = StorageEngine::searchColumnsWhere([&](int column) {
            return std::find(indexed.begin(), indexed.end(), column) == indexed.end();
        });
        for (const int column : missing) {
            makeIndex(column);
            ++made;
            // Told before the commit, so a later failure undoes indexes already reported. Three
            // missing columns give (1, 3), (2, 3), (3, 3).
            if (progress)
                progress(made, int(missing.size()));
        }
        m_connection.execute(QStringLiteral("COMMIT"));
    } catch (const DataError &error) {
        // A failed rollback is swallowed so that the first error is the one the caller gets.
        try {
            m_connection.execute(QStringLiteral("ROLLBACK"));
        } catch (const DataError &) {
            // The transaction ends with the connection.
        }
        throw error.reworded(QStringLiteral("%1: %2").arg(m_session.path(), error.message()));
    }
    return made;
}
