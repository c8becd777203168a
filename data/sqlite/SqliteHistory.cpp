/*
 * Keeps a log of row changes inside the database file itself: four triggers on the subscriber
 * table write entries with the values before and after a change. The reading methods turn those
 * rows back into Entry values in order of number, undo() puts an entry's old values back, and
 * prune() drops the oldest part. Marks ('start', 'pruned', 'restored') are rows of the same table
 * whose row column holds a position instead of a rowid; completeAfter() judges positions by them.
 * addHistory(), undo() and prune() run through writing(), which owns the transaction, while make()
 * and markRestored() work inside one already begun.
 */
#include "sqlite/SqliteHistory.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteSession.h"
#include "sqlite/SqliteSql.h"
#include "sqlite/SqliteStatement.h"

#include <QDateTime>

#include <sqlite3.h>

#include <type_traits>

using namespace SqliteSql;

namespace {

QString history()
{
    return QLatin1Char('"') + StorageHistory::tableName() + QLatin1Char('"');
}

// The history's columns of the values before and after, "old_SITY, …" and "new_SITY, …",
// each prefixed with prefix as written.
QString sideColumns(const char *side, const QString &prefix = {})
{
    // The order is that of SubscriberRecord's column numbers. entryOf() reads the values by place,
    // and undo() pairs them by place with the table's columns.
    QStringList names;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        names << prefix + QLatin1String(side) + QLatin1Char('_') + SubscriberRecord::name(c);
    return names.join(QLatin1String(", "));
}

// Times as the file keeps them: UTC, to the millisecond, in ISO 8601, so that they sort as text.
QString fileTime(const QDateTime &time)
{
    // The same shape as the default of the at column in makeTable(), so the two compare rightly as
    // text: 10:00 at UTC+3 becomes T07:00:00.000Z.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// With eight columns a side the places are 0 to 3 for entry, at, kind and row, 4 to 11 for the old
// values and 12 to 19 for the new. entryOf() reads by these numbers, so the two change together.
QString entryColumns()
{
    return QStringLiteral("entry, at, kind, row, ") + sideColumns("old") + QStringLiteral(", ") +
           sideColumns("new");
}

StorageHistory::Entry entryOf(const SqliteStatement &row)
{
    StorageHistory::Entry entry;
    entry.number = row.int64(0);
    entry.time = QDateTime::fromString(row.text(1), Qt::ISODateWithMs);
    // A kind that the program does not know reads as Empty, which undo() refuses.
    entry.kind = StorageHistory::kindNamed(row.text(2)).value_or(StorageHistory::Kind::Empty);
    entry.row = row.isNull(3) ? 0 : row.int64(3);
    // 12 is 4 plus the eight old columns, so it holds only while ColumnCount is 8. A side that the
    // entry lacks, such as the old one of an insert, is NULL in the file and gives null strings.
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        entry.before[c] = row.isNull(4 + c) ? QString() : row.text(4 + c);
        entry.after[c] = row.isNull(12 + c) ? QString() : row.text(12 + c);
    }
    return entry;
}

// The record of one side of a row in a trigger: "'kind', OLD.rowid, OLD.SITY, …".
QString recorded(const char *kind, const char *rowOf, const QStringList &sides)
{
    // entry and at are left out: the table's counter and default fill them. An update with both
    // sides names 2 + 8 + 8 = 18 columns and as many values. The text ends in "; " so that two
    // records can follow each other in one trigger body.
    QStringList columns{QStringLiteral("kind"), QStringLiteral("row")};
    QStringList values{QStringLiteral("'%1'").arg(QLatin1String(kind)),
                       QStringLiteral("%1.rowid").arg(QLatin1String(rowOf))};
    for (const QString &side : sides) {
        const QString source = side == QLatin1String("old") ? QStringLiteral("OLD.")
                                                            : QStringLiteral("NEW.");
        columns << sideColumns(side.toLatin1().constData());
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            values << source + SubscriberRecord::name(c);
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3); ")
        .arg(history(), columns.join(QLatin1String(", ")), values.join(QLatin1String(", ")));
}

} // namespace

// Only references are kept, so the session and its connection must outlive this object.
SqliteHistory::SqliteHistory(SqliteSession &session)
    : m_session(session), m_connection(session.connection())
{}

// triggerStatements() takes the names by place, so their order here must match the order of the
// statements there.
QStringList SqliteHistory::triggerNames()
{
    QStringList names;
    for (const char *event : {"insert", "update", "move", "delete"})
        names << tableName() + QLatin1Char('_') + QLatin1String(event);
    return names;
}

// The header has these texts checked word for word when a file opens, so even a changed space
// would no longer match the triggers that files already hold.
QStringList SqliteHistory::triggerStatements()
{
    // A change that leaves every value as it was records nothing. A row whose rowid changes
    // (only a hand-made statement does that) is recorded as deleted and added.
    QStringList differs;
    // IS NOT counts NULL as a value: a change from NULL to '5' is recorded, where <> would give
    // NULL and the trigger would not fire.
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        differs << QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(SubscriberRecord::name(c));
    const QStringList names = triggerNames();
    const QString table = SqliteSql::table();
    // The two update triggers exclude each other by their rowid test. Moving a row from rowid 5 to
    // 9 writes a delete of 5 and then an insert of 9, even when no value changed.
    return {
        QStringLiteral("CREATE TRIGGER \"%1\" AFTER INSERT ON %2 BEGIN %3END")
            .arg(names[0], table, recorded("insert", "NEW", {QStringLiteral("new")})),
        QStringLiteral("CREATE TRIGGER \"%1\" AFTER UPDATE ON %2 WHEN OLD.rowid = NEW.rowid AND "
                       "(%3) BEGIN %4END")
            .arg(names[1], table, differs.join(QLatin1String(" OR ")),
                 recorded("update", "NEW", {QStringLiteral("old"), QStringLiteral("new")})),
        QStringLiteral("CREATE TRIGGER \"%1\" AFTER UPDATE ON %2 WHEN OLD.rowid <> NEW.rowid "
                       "BEGIN %3%4END")
            .arg(names[2], table, recorded("delete", "OLD", {QStringLiteral("old")}),
                 recorded("insert", "NEW", {QStringLiteral("new")})),
        QStringLiteral("CREATE TRIGGER \"%1\" AFTER DELETE ON %2 BEGIN %3END")
            .arg(names[3], table, recorded("delete", "OLD", {QStringLiteral("old")})),
    };
}

// AUTOINCREMENT keeps the number of a pruned entry from being given out again, so a position that
// a caller holds cannot come to mean another entry.
bool SqliteHistory::makeTable(SqliteConnection &connection)
{
    // Names in SQLite ignore case, and so does this search.
    SqliteStatement there(connection.handle(),
                          QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = ?1 "
                                         "COLLATE NOCASE"));
    there.bind(1, tableName());
    if (there.step())
        return false;
    // The values keep whatever type they were written with, as the table's own do.
    connection.execute(
        QStringLiteral("CREATE TABLE %1 (entry INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), "
                       "kind TEXT NOT NULL, row INTEGER, %2, %3)")
            .arg(history(), sideColumns("old"), sideColumns("new")));
    return true;
}

void SqliteHistory::makeTriggers(SqliteConnection &connection)
{
    // Triggers of these names that are there are the program's own (the file opened with them);
    // they are made afresh with the others.
    for (const QString &name : triggerNames())
        connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS \"%1\"").arg(name));
    // CREATE TRIGGER fails on a name that is taken, hence the drops before it.
    for (const QString &statement : triggerStatements())
        connection.execute(statement);
}

void SqliteHistory::make(SqliteConnection &connection)
{
    // The position that the mark will name: 0 for a table just made, or 41 where the table was
    // there with entries up to 41. completeAfter() refuses positions below it.
    qint64 from = 0;
    if (!makeTable(connection)) {
        SqliteStatement last(connection.handle(),
                             QStringLiteral("SELECT max(entry) FROM %1").arg(history()));
        // max() over an empty table still gives one row, holding NULL.
        from = last.step() && !last.isNull(0) ? last.int64(0) : 0;
    }
    makeTriggers(connection);
    SqliteStatement mark(connection.handle(),
                         QStringLiteral("INSERT INTO %1 (kind, row) VALUES ('start', ?1)")
                             .arg(history()));
    mark.bind(1, from);
    mark.run();
}

void SqliteHistory::markRestored(SqliteConnection &connection)
{
    makeTriggers(connection);
    // Numbered past every entry the file ever had (the table counts them in sqlite_sequence)
    // and every one written back, and complete only from itself on: a position from before,
    // whichever history it came from, is not.
    sqlite3 *db = connection.handle();
    // The mark's number is known only once it is inserted, so its row is filled in a second step.
    // If the counter stood at 57, the mark becomes entry 58 with row 58: completeAfter(57) is then
    // false and completeAfter(58) true.
    SqliteStatement mark(db, QStringLiteral("INSERT INTO %1 (kind) VALUES ('restored')")
                                 .arg(history()));
    mark.run();
    SqliteStatement upTo(db, QStringLiteral("UPDATE %1 SET row = entry WHERE entry = ?1")
                                 .arg(history()));
    // entry is the INTEGER PRIMARY KEY, hence the rowid, so the last inserted rowid is the mark's
    // own number. No other insert may come between the two statements.
    upTo.bind(1, sqlite3_last_insert_rowid(db));
    upTo.run();
}

QStringList SqliteHistory::triggersThere()
{
    SqliteStatement found(m_connection.handle(),
                          QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' "
                                         "AND tbl_name = ?1 COLLATE NOCASE"));
    // This finds every trigger on the subscriber table, whatever its name; hasHistory() picks out
    // its own.
    found.bind(1, table());
    QStringList names;
    while (found.step())
        names << found.text(0);
    return names;
}

bool SqliteHistory::hasHistory()
{
    m_session.checkOpen();
    SqliteStatement there(m_connection.handle(),
                          QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                         "name = ?1"));
    there.bind(1, tableName());
    if (!there.step())
        return false;
    const QStringList names = triggersThere();
    // The table alone is not enough: with one of the four triggers missing, some changes would go
    // unrecorded. addHistory() then makes the triggers afresh and keeps the entries.
    for (const QString &name : triggerNames()) {
        if (!names.contains(name))
            return false;
    }
    return true;
}

// The return type is deduced from work, so this definition must stay above the methods that call
// it.
template <typename Work> auto SqliteHistory::writing(const Work &work)
{
    m_session.checkOpen();
    // Begun outside the try: if this fails, there is no transaction of this call to roll back.
    m_session.beginWrite();
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            m_connection.execute(QStringLiteral("COMMIT"));
        } else {
            // The result reaches the caller only after COMMIT succeeds; a failed COMMIT goes to
            // the handler below like a failure of the work itself.
            auto result = work();
            m_connection.execute(QStringLiteral("COMMIT"));
            return result;
        }
    } catch (const DataError &error) {
        m_session.rollbackWrite();
        // Only failures that carry the engine's text get the file's name in front. Refusals worded
        // here, such as those of undo(), pass on unchanged.
        if (!error.engineText().isEmpty())
            throw error.reworded(QStringLiteral("%1: %2").arg(m_session.path(), error.message()));
        throw;
    }
}

bool SqliteHistory::addHistory()
{
    // The check runs inside the write transaction, so no other program can add the history between
    // it and make().
    return writing([this] {
        if (hasHistory())
            return false;
        make(m_connection);
        return true;
    });
}

// where goes into the statement as it stands, so values belong in parameters that bind fills.
// entry is called while the statement is still open, one row at a time, so a long history is not
// gathered in memory.
void SqliteHistory::readWhere(const QString &where,
                              const std::function<void(SqliteStatement &)> &bind,
                              const std::function<void(const Entry &)> &entry)
{
    m_session.checkOpen();
    SqliteStatement rows(m_connection.handle(),
                         QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY entry")
                             .arg(entryColumns(), history(), where));
    bind(rows);
    while (rows.step())
        entry(entryOf(rows));
}

void SqliteHistory::read(const QDateTime &since, const std::function<void(const Entry &)> &entry)
{
    // An invalid since means the whole history: the condition "1" holds for every row and has no
    // parameter, which is why the binding is skipped too. A valid one includes entries of exactly
    // that time.
    readWhere(
        since.isValid() ? QStringLiteral("at >= ?1") : QStringLiteral("1"),
        [&](SqliteStatement &rows) {
            if (since.isValid())
                rows.bind(1, fileTime(since));
        },
        entry);
}

// Marks count as entries here. The table must exist, as hasHistory() is not asked first; an empty
// one gives 0.
qint64 SqliteHistory::position()
{
    m_session.checkOpen();
    SqliteStatement last(m_connection.handle(),
                         QStringLiteral("SELECT max(entry) FROM %1").arg(history()));
    return last.step() && !last.isNull(0) ? last.int64(0) : 0;
}

// from itself is left out, so passing the number of the last entry read repeats nothing. Marks are
// handed on as well.
void SqliteHistory::readAfter(qint64 from, const std::function<void(const Entry &)> &entry)
{
    readWhere(
        QStringLiteral("entry > ?1"), [&](SqliteStatement &rows) { rows.bind(1, from); }, entry);
}

bool SqliteHistory::completeAfter(qint64 from)
{
    if (!hasHistory())
        return false;
    // From the latest mark on, and not from a position this history never had.
    SqliteStatement marks(m_connection.handle(),
                          QStringLiteral("SELECT max(row), (SELECT max(entry) FROM %1) FROM %1 "
                                         "WHERE kind IN ('start', 'pruned', 'restored')")
                              .arg(history()));
    // Without any mark max(row) is NULL, and no position can be vouched for.
    if (!marks.step() || marks.isNull(0))
        return false;
    // With a start mark at 0, a pruned mark at 30 and entries up to 50, positions 30 to 50 pass,
    // while 29 and 51 do not.
    return from >= marks.int64(0) && from <= marks.int64(1);
}

StorageHistory::Entry SqliteHistory::undo(qint64 number)
{
    // Checks and write share one transaction, so the row cannot change between them. The write
    // fires the history's triggers like any other change: the undoing becomes a new entry, and the
    // undone one stays.
    return writing([&] {
        if (!hasHistory())
            throw DataError(QStringLiteral("В справочнике нет истории изменений; её добавляет "
                                           "команда index"),
                            DataError::Kind::NotFound);
        sqlite3 *db = m_connection.handle();
        SqliteStatement read(db, QStringLiteral("SELECT %1 FROM %2 WHERE entry = ?1")
                                     .arg(entryColumns(), history()));
        read.bind(1, number);
        if (!read.step())
            throw DataError(QStringLiteral("В истории нет записи № %1").arg(number),
                            DataError::Kind::NotFound);
        const Entry entry = entryOf(read);
        read = {};
        // Compared as the file holds the values, type and bytes, not as texts.
        QStringList same;
        // IS makes NULL equal to NULL and gives 1 or 0, never NULL, so the joined result is a
        // plain yes or no.
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            same << QStringLiteral("t.%1 IS h.new_%1").arg(SubscriberRecord::name(c));
        SqliteStatement now(db, QStringLiteral("SELECT %1 FROM %2 t, %3 h WHERE t.rowid = ?1 AND "
                                               "h.entry = ?2")
                                    .arg(same.join(QLatin1String(" AND ")), table(), history()));
        now.bind(1, entry.row);
        now.bind(2, number);
        // No row at all means that the rowid is gone from the table; a row holding 0 means that it
        // is there with other values.
        const bool there = now.step();
        const bool unchanged = there && now.int64(0) != 0;
        now = {};
        const QString refused = QStringLiteral("Запись истории № %1 не отменена: ").arg(number);
        switch (entry.kind) {
        case Kind::Delete: {
            // The deleted row goes back under its old rowid, which another row may have taken
            // since.
            if (there)
                throw DataError(refused + QStringLiteral("номер строки %1 снова занят").arg(entry.row),
                                DataError::Kind::ChangedByOther);
            // The values are copied within SQL instead of from entry, whose texts would lose their
            // stored types.
            SqliteStatement put(db, QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT row, %3 FROM "
                                                   "%4 WHERE entry = ?1")
                                        .arg(table(), SubscriberRecord::columnList(),
                                             sideColumns("old"), history()));
            put.bind(1, number);
            put.run();
            break;
        }
        case Kind::Update:
        case Kind::Insert: {
            if (!there)
                throw DataError(refused + QStringLiteral("строки %1 больше нет").arg(entry.row),
                                DataError::Kind::ChangedByOther);
            if (!unchanged)
                throw DataError(refused + QStringLiteral("строка %1 изменена после неё")
                                              .arg(entry.row),
                                DataError::Kind::ChangedByOther);
            // Undoing an insert deletes the row. For an update of row 7 from 'A' to 'B', the
            // checks above have made sure that it still holds 'B', and 'A' is written back.
            SqliteStatement write(
                db, entry.kind == Kind::Insert
                        ? QStringLiteral("DELETE FROM %1 WHERE rowid = ?1").arg(table())
                        : QStringLiteral("UPDATE %1 SET (%2) = (SELECT %3 FROM %4 WHERE entry = "
                                         "?2) WHERE rowid = ?1")
                              .arg(table(), SubscriberRecord::columnList(), sideColumns("old"),
                                   history()));
            write.bind(1, entry.row);
            // The DELETE has no second parameter to bind.
            if (entry.kind == Kind::Update)
                write.bind(2, number);
            write.run();
            break;
        }
        // Marks and unknown kinds end here. A mark's row is a position, so whatever the lookup
        // above found under that number has no meaning.
        default:
            throw DataError(refused + QStringLiteral("такую запись отменить нельзя"),
                            DataError::Kind::Unavailable);
        }
        return entry;
    });
}

qint64 SqliteHistory::prune(const QDateTime &before)
{
    return writing([&] {
        if (!hasHistory())
            throw DataError(QStringLiteral("В справочнике нет истории изменений; её добавляет "
                                           "команда index"),
                            DataError::Kind::NotFound);
        sqlite3 *db = m_connection.handle();
        // Time only picks the last number to go; the deletion is by number, so what remains is an
        // unbroken tail. If entries 1, 2 and 3 are from 10:00, 12:00 and 09:00 after a clock was
        // set back, pruning before 11:00 removes all three.
        SqliteStatement last(db, QStringLiteral("SELECT max(entry) FROM %1 WHERE at < ?1")
                                     .arg(history()));
        last.bind(1, fileTime(before));
        // Nothing is older, so nothing is deleted and no mark is written.
        if (!last.step() || last.isNull(0))
            return qint64(0);
        const qint64 upTo = last.int64(0);
        last = {};
        SqliteStatement remove(db, QStringLiteral("DELETE FROM %1 WHERE entry <= ?1").arg(history()));
        remove.bind(1, upTo);
        remove.run();
        // Read before the mark is inserted, which would set the count to 1. Old marks among the
        // deleted rows are counted too.
        const qint64 removed = sqlite3_changes64(db);
        // Tells completeAfter() that positions below upTo have lost entries; upTo itself is still
        // good, since everything after it remains.
        SqliteStatement mark(db, QStringLiteral("INSERT INTO %1 (kind, row) VALUES ('pruned', ?1)")
                                     .arg(history()));
        mark.bind(1, upTo);
        mark.run();
        return removed;
    });
}
