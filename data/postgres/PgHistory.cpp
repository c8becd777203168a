/*
 * Keeps and serves the record of changes made to the directory's table. Triggers in the database
 * write an entry for a change, while the code here creates the history, puts in marks ('start',
 * 'pruned'), reads entries, undoes one and deletes old ones. An entry takes one path out:
 * entryColumns() lists what to select and entryOf() turns each result row into an Entry by
 * position. Adding and pruning run inside locked(), which holds writers off the table; undo()
 * keeps a transaction of its own and holds just one row. Readers that follow the counter take
 * position() first, later ask completeAfter() whether nothing since is missing, and then call
 * readAfter().
 */
#include "postgres/PgHistory.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "postgres/PgConnection.h"
#include "postgres/PgSession.h"
#include "postgres/PgSql.h"
#include "postgres/PgStatements.h"

#include <QStringList>

#include <type_traits>

using namespace PgSql;

namespace {

// The history's columns for one side ("old" or "new") in the order of SubscriberRecord. undo()
// pairs this list with columns() by position, so both must keep the same order or values would
// land in the wrong fields.
QString sideColumns(const char *side, const QString &prefix = {})
{
    QStringList names;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        names << prefix + historyColumn(side, c);
    return names.join(QLatin1String(", "));
}

// Times go to and from the server as UTC in ISO 8601, to the millisecond.
QString serverTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The select list that entryOf() reads by index: six fixed columns, 0 to 5, then the old values,
// then the new ones. The time is turned to UTC text by the server, so the session's TimeZone and
// DateStyle have no effect on it. The name row is a reserved word in PostgreSQL and so stays in
// quotes.
QString entryColumns()
{
    return QStringLiteral("entry, pg_catalog.to_char(at AT TIME ZONE 'UTC', "
                          "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), kind, \"row\", account, "
                          "application, ") +
           sideColumns("old") + QStringLiteral(", ") + sideColumns("new");
}

// Returned, not thrown, so that the caller's throw stays visible where the flow ends.
DataError noHistory()
{
    return DataError(QStringLiteral("В справочнике нет истории изменений; её добавляет команда "
                                    "index"),
                     DataError::Kind::NotFound);
}

} // namespace

PgHistory::PgHistory(PgSession &session) : m_session(session), m_connection(session.connection())
{}

QString PgHistory::historyTable() const
{
    return inSchema(m_session.schema(), historyTableName());
}

// Relies on the result having been selected with entryColumns(). A kind the program has no name
// for becomes Kind::Empty, which undo() refuses, and a null row number becomes 0.
StorageHistory::Entry PgHistory::entryOf(const PgResult &result, int row)
{
    Entry entry;
    entry.number = result.int64(row, 0);
    entry.time = QDateTime::fromString(result.text(row, 1), Qt::ISODateWithMs);
    entry.kind = kindNamed(result.text(row, 2)).value_or(Kind::Empty);
    entry.row = result.isNull(row, 3) ? 0 : result.int64(row, 3);
    entry.account = result.text(row, 4);
    entry.application = result.text(row, 5);
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        entry.before[c] = result.text(row, 6 + c);
        // The new values follow the old ones, so 14 is the six fixed columns plus eight old
        // values. A change in ColumnCount must change this number too: with nine columns the new
        // values would begin at 15.
        entry.after[c] = result.text(row, 14 + c);
    }
    return entry;
}

// Counts the enabled triggers of the history on the table and compares with how many there should
// be, so one that is missing or disabled makes the answer false. A missing directory or history
// table gives a count of 0 instead of an error, because to_regclass() yields null for a name it
// cannot find.
bool PgHistory::triggersFire()
{
    PgParams params;
    params.add(m_session.table());
    params.add(textArray(historyTriggers()));
    params.add(historyTable());
    const PgResult found = m_connection.exec(
        QStringLiteral("SELECT pg_catalog.count(*) FROM pg_catalog.pg_trigger WHERE tgrelid "
                       "OPERATOR(pg_catalog.=) pg_catalog.to_regclass($1) AND tgname "
                       "OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.text[]) AND %1 AND "
                       "pg_catalog.to_regclass($3) IS NOT NULL")
            .arg(triggerEnabled()),
        params);
    return found.int64(0, 0) == historyTriggers().size();
}

bool PgHistory::hasHistory()
{
    m_session.checkOpen();
    return triggersFire();
}

// Runs work in one transaction with the table locked against writers, and gives back what work
// returns. The lock mode conflicts with itself, so two programs that add or prune at once take
// turns. The check for writing and the BEGIN stand before the try: when either fails, there is no
// transaction here to abandon.
template <typename Work> auto PgHistory::locked(const Work &work)
{
    m_session.checkWritable();
    m_connection.command("BEGIN");
    try {
        // Every name below is qualified; nothing is found through the path.
        m_connection.command("SET LOCAL search_path = pg_catalog, pg_temp");
        // Writers wait (each of them would add to the history); readers go on.
        m_connection.exec(
            QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(m_session.table()));
        // A void result cannot be held in a variable, hence two branches. In the other one the
        // result is taken before the COMMIT and returned after it, so a commit that fails throws
        // and the caller never sees a result that was not kept.
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            m_connection.command("COMMIT");
        } else {
            auto result = work();
            m_connection.command("COMMIT");
            return result;
        }
    } catch (const DataError &) {
        m_session.abandonTransaction();
        throw;
    }
}

// Must run inside locked(): PostgreSQL rolls back created tables, functions and triggers with the
// transaction, so a failure halfway leaves nothing half made. The first query gives one row:
// whether the history table exists, whether the counter's table exists, and the owner of a
// function of the history's name if that is not the table's owner, else null.
void PgHistory::make()
{
    const QString schema = m_session.schema();
    PgParams names;
    names.add(historyTable());
    names.add(m_session.versionTable());
    names.add(schema);
    names.add(historyFunction());
    names.add(m_session.table());
    const PgResult there = m_connection.exec(
        QStringLiteral(
            "SELECT pg_catalog.to_regclass($1) IS NOT NULL, pg_catalog.to_regclass($2) IS NOT "
            "NULL, (SELECT pg_catalog.pg_get_userbyid(p.proowner)::pg_catalog.text "
            "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n "
            "ON n.oid OPERATOR(pg_catalog.=) p.pronamespace "
            "WHERE n.nspname OPERATOR(pg_catalog.=) $3 AND p.proname OPERATOR(pg_catalog.=) $4 "
            "AND p.proowner OPERATOR(pg_catalog.<>) (SELECT relowner FROM pg_catalog.pg_class "
            "WHERE oid OPERATOR(pg_catalog.=) pg_catalog.to_regclass($5)) LIMIT 1)"),
        names);
    // A function of the history's name that somebody else owns would keep its owner when
    // replaced, and see every row written: it is refused, not replaced.
    if (!there.isNull(0, 2))
        throw DataError(QStringLiteral("История изменений не создана: функция %1 в схеме %2 "
                                       "принадлежит %3, а не владельцу таблицы %4")
                            .arg(quoted(historyFunction()), quoted(schema),
                                 quoted(there.text(0, 2)), tableShown()));
    const bool table = there.text(0, 0) == QLatin1String("t");
    const bool counter = there.text(0, 1) == QLatin1String("t");
    // A table of that name that is not the history (no such columns) fails here, named.
    if (table)
        m_connection.exec(QStringLiteral("SELECT entry, at, kind, \"row\", version, account, "
                                         "application, %1, %2 FROM %3 WHERE false")
                              .arg(sideColumns("old"), sideColumns("new"), historyTable()));
    // A history table that is already there is kept with its entries; only a missing one is asked
    // for. The statements must run before the mark below, which needs the table. With the counter
    // at 41 the mark holds 41, so completeAfter(40) is false afterwards, since changes up to 41
    // may have gone unrecorded.
    for (const QString &statement : PgStatements::historyStatements(schema, !table, counter))
        m_connection.exec(statement);
    // Nothing up to the counter's value now is recorded (see StorageHistory).
    m_connection.exec(
        counter ? QStringLiteral("INSERT INTO %1 (kind, \"row\", version) SELECT 'start', version, "
                                 "version FROM %2")
                      .arg(historyTable(), m_session.versionTable())
                : QStringLiteral("INSERT INTO %1 (kind) VALUES ('start')").arg(historyTable()));
}

// Returns false when the history is already complete and firing. The first look takes no lock, so
// that the usual case does not make writers wait.
bool PgHistory::addHistory()
{
    m_session.checkOpen();
    if (triggersFire())
        return false;
    try {
        return locked([this] {
            // Looked at again under the lock, since another program may have made the history
            // between the first look and the lock; without this a second 'start' mark would be
            // added.
            if (triggersFire())
                return false;
            make();
            return true;
        });
    } catch (const DataError &error) {
        // Read after locked() has abandoned the transaction, so this depends on
        // abandonTransaction() leaving the state of the failed statement in place.
        if (m_connection.lastState() == "42501")
            throw error.reworded(QStringLiteral("История изменений не создана: её создаёт только "
                                                "владелец таблицы %1 (%2)")
                                     .arg(tableShown(), error.message()));
        throw;
    }
}

// Reads entries in the order of their numbers. An empty condition means the whole history, and
// value is then ignored; otherwise the condition refers to it as $1. The condition goes into the
// statement as text, so it must be the program's own words, with anything from outside passed in
// value.
void PgHistory::readWhere(const QString &where, const QString &value,
                          const std::function<void(const Entry &)> &entry)
{
    m_session.checkOpen();
    PgParams params;
    // The server refuses a statement given more parameters than it uses, so nothing is bound
    // without a condition.
    if (!where.isEmpty())
        params.add(value);
    PgResult rows;
    try {
        rows = m_session.readAgainIfDropped(
            QStringLiteral("SELECT %1 FROM %2%3 ORDER BY entry")
                .arg(entryColumns(), historyTable(),
                     where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where),
            params);
    } catch (const DataError &error) {
        const QByteArray state = m_connection.lastState();
        if (state == "42P01")
            throw noHistory();
        if (state == "42501")
            throw error.reworded(QStringLiteral("Нет права читать историю изменений %1 в %2: "
                                                "её читают владелец таблицы и те, кому он это "
                                                "разрешил (%3)")
                                     .arg(quoted(historyTableName()), m_session.name(),
                                          error.message()));
        throw;
    }
    // Called outside the try, once all rows have arrived: an error thrown by the callback is not
    // reworded as a failure to read, and no entry is handed over twice when the read had to be
    // repeated.
    for (int r = 0; r < rows.rowCount(); ++r)
        entry(entryOf(rows, r));
}

void PgHistory::read(const QDateTime &since, const std::function<void(const Entry &)> &entry)
{
    if (since.isValid())
        readWhere(QStringLiteral("at OPERATOR(pg_catalog.>=) $1::pg_catalog.timestamptz"),
                  serverTime(since), entry);
    else
        readWhere({}, {}, entry);
}

// The counter's value now, from which readAfter() and completeAfter() can go on later; 0 when its
// table does not hold exactly one row.
qint64 PgHistory::position()
{
    m_session.checkOpen();
    const PgResult version = m_session.readAgainIfDropped(
        QStringLiteral("SELECT version FROM %1").arg(m_session.versionTable()));
    return version.rowCount() == 1 ? version.int64(0, 0) : 0;
}

// Entries strictly past the position, so one already read up to is not told again. An entry
// without a version fails the comparison and is left out.
void PgHistory::readAfter(qint64 from, const std::function<void(const Entry &)> &entry)
{
    readWhere(QStringLiteral("version OPERATOR(pg_catalog.>) $1::pg_catalog.int8"),
              QString::number(from), entry);
}

// Whether the entries after the position tell of every change since. With from 10 and the counter
// at 13, versions 11, 12 and 13 must all occur: 3 distinct values equal 13 - 10. They are counted
// as distinct because several entries may carry one version. A mark at 12 makes the answer false,
// since entries past 10 may be gone, and so does a counter below the position.
bool PgHistory::completeAfter(qint64 from)
{
    m_session.checkOpen();
    // Asked first because the statement below names the history table and would fail if it did not
    // exist.
    if (!triggersFire())
        return false;
    PgParams params;
    params.add(m_session.table());
    params.add(versionTrigger());
    params.add(from);
    // In one statement, so in one state: the counter's trigger fires, the latest mark is not
    // past the position, and each of the counter's values since has its entries.
    const PgResult complete = m_connection.exec(
        QStringLiteral(
            "SELECT EXISTS (%1) AND m.upto OPERATOR(pg_catalog.<=) $3::pg_catalog.int8 AND "
            "v.version OPERATOR(pg_catalog.>=) $3::pg_catalog.int8 AND (SELECT "
            "pg_catalog.count(DISTINCT version) FROM %2 WHERE version OPERATOR(pg_catalog.>) "
            "$3::pg_catalog.int8) OPERATOR(pg_catalog.=) (v.version OPERATOR(pg_catalog.-) "
            "$3::pg_catalog.int8) FROM %3 AS v, (SELECT pg_catalog.max(\"row\") FROM %2 WHERE "
            "kind OPERATOR(pg_catalog.=) ANY ('{start,pruned,restored}'::pg_catalog.text[])) AS m (upto)")
            .arg(counterTrigger(1), historyTable(), m_session.versionTable()),
        params);
    // With no mark in the history the maximum is null and so the condition is not true; that
    // counts as incomplete, like a counter table without a row.
    return complete.rowCount() == 1 && complete.text(0, 0) == QLatin1String("t");
}

// Puts back what one entry changed: an insert is undone by deleting the row, a delete by inserting
// it again, an update by restoring the old values. The entry itself stays, and its contents are
// returned once the commit is made. Any refusal is thrown inside the try, so the transaction is
// abandoned and the row let go.
StorageHistory::Entry PgHistory::undo(qint64 number)
{
    m_session.checkWritable();
    m_connection.command("BEGIN");
    try {
        PgParams which;
        which.add(number);
        PgResult read;
        try {
            read = m_connection.exec(
                QStringLiteral("SELECT %1 FROM %2 WHERE entry OPERATOR(pg_catalog.=) "
                               "$1::pg_catalog.int8")
                    .arg(entryColumns(), historyTable()),
                which);
        } catch (const DataError &error) {
            if (m_connection.lastState() == "42P01")
                throw noHistory();
            throw;
        }
        if (read.rowCount() != 1)
            throw DataError(QStringLiteral("В истории нет записи № %1").arg(number),
                            DataError::Kind::NotFound);
        const Entry entry = entryOf(read, 0);
        const QString refused = QStringLiteral("Запись истории № %1 не отменена: ").arg(number);
        if (entry.kind != Kind::Insert && entry.kind != Kind::Update && entry.kind != Kind::Delete)
            throw DataError(refused + QStringLiteral("такую запись отменить нельзя"),
                            DataError::Kind::Unavailable);
        // Two sets, since the number of parameters must match the statement: $1 is the row in
        // both, and $2 the entry where old values are copied from the history.
        PgParams both;
        both.add(entry.row);
        both.add(number);
        PgParams one;
        one.add(entry.row);
        // The row held until the commit, so that nobody changes it between the look and the
        // write.
        const PgResult now = m_connection.exec(
            QStringLiteral("SELECT %1 FROM %2 WHERE %3 OPERATOR(pg_catalog.=) $1::pg_catalog.int8 "
                           "FOR UPDATE")
                .arg(columns(), m_session.table(), id()),
            one);
        const bool there = now.rowCount() == 1;
        bool unchanged = there;
        for (int c = 0; there && c < SubscriberRecord::ColumnCount; ++c) {
            const QString value = now.text(0, c);
            // Qt holds a null and an empty string equal, so nullness is compared separately.
            // Values are compared, not versions: if the entry left B and the row now holds C, the
            // undo is refused, but a row changed to C and back to B passes.
            unchanged = unchanged && value.isNull() == entry.after[c].isNull() &&
                        value == entry.after[c];
        }
        if (entry.kind == Kind::Delete) {
            if (there)
                throw DataError(refused +
                                    QStringLiteral("номер строки %1 снова занят").arg(entry.row),
                                DataError::Kind::ChangedByOther);
            // The row returns under its old number, which an identity column that is always
            // generated accepts only with OVERRIDING SYSTEM VALUE. The old values are copied
            // within the server and do not pass through the program.
            m_connection.exec(QStringLiteral("INSERT INTO %1 (%2, %3) OVERRIDING SYSTEM VALUE "
                                             "SELECT \"row\", %4 FROM %5 WHERE entry "
                                             "OPERATOR(pg_catalog.=) $2::pg_catalog.int8 AND "
                                             "\"row\" OPERATOR(pg_catalog.=) $1::pg_catalog.int8")
                                  .arg(m_session.table(), id(), columns(), sideColumns("old"),
                                       historyTable()),
                              both);
        } else {
            if (!there)
                throw DataError(refused + QStringLiteral("строки %1 больше нет").arg(entry.row),
                                DataError::Kind::ChangedByOther);
            if (!unchanged)
                throw DataError(refused +
                                    QStringLiteral("строка %1 изменена после неё").arg(entry.row),
                                DataError::Kind::ChangedByOther);
            if (entry.kind == Kind::Insert) {
                m_connection.exec(QStringLiteral("DELETE FROM %1 WHERE %2 OPERATOR(pg_catalog.=) "
                                                 "$1::pg_catalog.int8")
                                      .arg(m_session.table(), id()),
                                  one);
            } else {
                m_connection.exec(
                    QStringLiteral("UPDATE %1 SET (%2) = (SELECT %3 FROM %4 WHERE entry "
                                   "OPERATOR(pg_catalog.=) $2::pg_catalog.int8) WHERE %5 "
                                   "OPERATOR(pg_catalog.=) $1::pg_catalog.int8")
                        .arg(m_session.table(), columns(), sideColumns("old"), historyTable(),
                             id()),
                    both);
            }
        }
        m_connection.command("COMMIT");
        return entry;
    } catch (const DataError &) {
        m_session.abandonTransaction();
        throw;
    }
}

// Deletes old entries and returns how many went. The limit is by number, not by each entry's time:
// if entries 1, 2 and 3 have the times 10:00, 10:05 and 10:02, pruning before 10:03 finds 3 as the
// last older one and deletes entry 2 as well. This leaves no gap in the middle of what remains.
qint64 PgHistory::prune(const QDateTime &before)
{
    m_session.checkOpen();
    if (!triggersFire())
        throw noHistory();
    return locked([&] {
        PgParams params;
        params.add(serverTime(before));
        // Up to the last entry older than before, by number, which is the order of commits;
        // the mark holds the counter's value up to which nothing is left.
        const PgResult pruned = m_connection.exec(
            QStringLiteral(
                "WITH upto AS (SELECT pg_catalog.max(entry) AS entry FROM %1 WHERE at "
                "OPERATOR(pg_catalog.<) $1::pg_catalog.timestamptz), gone AS (DELETE FROM %1 h "
                "USING upto WHERE h.entry OPERATOR(pg_catalog.<=) upto.entry RETURNING "
                "h.version) SELECT pg_catalog.count(*), pg_catalog.max(version) FROM gone")
                .arg(historyTable()),
            params);
        const qint64 removed = pruned.int64(0, 0);
        // With nothing deleted there is no highest version to mark, and a new mark would say that
        // entries are gone when none are.
        if (removed == 0)
            return removed;
        PgParams upto;
        // The highest version deleted becomes the mark, written in the same transaction as the
        // deletion, so completeAfter() cannot see the entries gone without it. If versions up to
        // 12 went, a reader at 10 learns that its history is incomplete, while one at 12 can go
        // on.
        upto.add(pruned.text(0, 1));
        m_connection.exec(QStringLiteral("INSERT INTO %1 (kind, \"row\", version) VALUES "
                                         "('pruned', $1::pg_catalog.int8, $1::pg_catalog.int8)")
                              .arg(historyTable()),
                          upto);
        return removed;
    });
}
