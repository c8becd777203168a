/*
 * Tests the change history that database triggers keep beside the directory's table, on a SQLite
 * file or a PostgreSQL server, whichever the fixture is set up for. A typical case makes a
 * directory that already has a history, changes rows through some client, then compares the
 * recorded entries, the rows and the data tool's output. Entry numbers and row identities are
 * predictable because each case starts from a fresh directory with the same three people. On the
 * server, extra login roles show who may write and who may read the history. The cases that make
 * sense on one engine only skip themselves on the other.
 */
#include "Fixture.h"
#include "LdapServer.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageHistory.h"
#include "storage/StorageSession.h"

#include <QFile>
#include <QTest>

#include <libpq-fe.h>

#include <unistd.h>

#include <memory>

namespace {

// The history's entries of these kinds, oldest first, each as its kind, row, account,
// application, then FIO before and after.
QList<QStringList> entries(const QString &directory, const QString &kinds = QStringLiteral(
                                                         "'insert', 'update', 'delete'"))
{
    // A file has no accounts, so two NULLs stand in for these columns and an entry has the same
    // six fields on both engines: 0 kind, 1 row, 2 account, 3 application, 4 FIO before, 5 FIO
    // after.
    const QString who = Fixture::onServer() ? QStringLiteral("account, application")
                                            : QStringLiteral("NULL, NULL");
    // The kinds go into the SQL as they are, so a caller passes them already quoted and separated
    // by commas. The default leaves out the 'start' and 'pruned' marks, which are no changes of
    // rows.
    return Fixture::select(directory,
                           QStringLiteral("SELECT kind, \"row\", %1, \"old_FIO\", \"new_FIO\" FROM "
                                          "\"RedEzo_history\" WHERE kind IN (%2) ORDER BY entry")
                               .arg(who, kinds));
}

// max() over an empty table still gives one row, holding NULL, and value(0) gives a default for a
// missing row or field, so this never indexes out of range. Call it right after the write of
// interest, since any later write or undo moves the maximum.
QString lastEntry(const QString &directory)
{
    return Fixture::select(directory,
                           QStringLiteral("SELECT max(entry) FROM \"RedEzo_history\""))
        .value(0)
        .value(0);
}

// The order matters: these become rows 1, 2 and 3, which the cases address by rowid, and the next
// row added is expected to be 4.
QList<FixtureRow> staff()
{
    return {Fixture::row({"Киев", "Кадры", "инспектор", "Иванова", "2-10", "110"}),
            Fixture::row({"Киев", "Кадры", "инженер", "Петров", "2-11", "111"}),
            Fixture::row({"Львов", "Склад", "кладовщик", "Сидоров", "2-12", "112"})};
}

// Runs SQL as an account of the server; the server's error, or empty.
QString runAs(const QString &connection, const QString &sql)
{
    // libpq hands back a connection object even when connecting fails; it holds the error text and
    // has to be released with PQfinish on both paths.
    PGconn *conn = PQconnectdb(connection.toUtf8().constData());
    QString error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = QString::fromUtf8(PQerrorMessage(conn));
    } else {
        // PQexec takes several statements in one string and runs them as a single transaction
        // unless they say otherwise. It stops at the first that fails and returns that result, so
        // an error anywhere in the string is reported.
        PGresult *result = PQexec(conn, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        // A SELECT ends in TUPLES_OK and the other statements in COMMAND_OK; both count as
        // success, and the rows themselves are not looked at.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            error = QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
    }
    PQfinish(conn);
    return error;
}

// A login role of the test's own on the server, with the rights the administrator's guide
// gives its kind, dropped with what it was granted.
class Role final
{
public:
    Role(const QString &directory, const QString &kind, const QString &grants)
        : m_directory(directory)
    {
        static int count = 0;
        // Roles belong to the whole server, not to one database, so the process id keeps parallel
        // test runs apart and the counter the roles within one run. The name goes into SQL
        // unquoted and is later compared with the recorded account, so it must stay in lower case:
        // PostgreSQL folds unquoted names.
        m_name = QStringLiteral("kelvo_history_%1_%2_%3").arg(kind).arg(getpid()).arg(++count);
        // Each "ROLE" in the grants is a placeholder: "TO ROLE;" becomes, say, "TO
        // kelvo_history_reader_4711_1;". The replacement works on a copy of the grants only, so
        // the keyword in CREATE ROLE is not touched.
        Fixture::exec(directory, QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'secret'; %2")
                                     .arg(m_name, QString(grants).replace(QLatin1String("ROLE"),
                                                                           m_name)));
    }
    // Declare a Role after its Fixture, so that it is destroyed first, while the directory it
    // connects to still exists.
    ~Role()
    {
        // The order is needed: PostgreSQL refuses to drop a role that still holds privileges, and
        // DROP OWNED takes these away first.
        runAs(Fixture::withSettings(m_directory, {}),
              QStringLiteral("DROP OWNED BY %1 CASCADE; DROP ROLE %1").arg(m_name));
    }
    // A copy would drop the same role a second time.
    Role(const Role &) = delete;
    Role &operator=(const Role &) = delete;

    const QString &name() const { return m_name; }
    QString connection(const QString &application = {}) const
    {
        // A PGHOST that starts with a slash names a socket directory, and an empty one lets libpq
        // choose a socket. Both become localhost, so that the role logs in over TCP with its
        // password; on a socket, peer authentication would ask for a system user of the same name.
        const QString host = qEnvironmentVariable("PGHOST").startsWith(QLatin1Char('/')) ||
                                     qEnvironmentVariable("PGHOST").isEmpty()
                                 ? QStringLiteral("localhost")
                                 : qEnvironmentVariable("PGHOST");
        // The application part brings its own leading space, so that an empty one adds nothing
        // after the password.
        return Fixture::withSettings(
            m_directory,
            QStringLiteral("host=%1 user=%2 password=secret%3")
                .arg(host, m_name,
                     application.isEmpty() ? QString()
                                           : QStringLiteral(" application_name=") + application));
    }

private:
    QString m_directory;
    QString m_name;
};

// Nothing is granted on the history table. Editors' changes must be recorded all the same, which
// readersAndEditorsAreDeniedTheHistory checks.
const QString EditorRights = QStringLiteral(
    "GRANT SELECT ON \"RedEzo\", \"RedEzo_version\", \"RedEzo_counts\" TO ROLE; "
    "GRANT INSERT, UPDATE, DELETE ON \"RedEzo\" TO ROLE;");
const QString ReaderRights =
    QStringLiteral("GRANT SELECT ON \"RedEzo\", \"RedEzo_version\", \"RedEzo_counts\" TO ROLE;");

} // namespace

// The directory's history: every client's writes recorded by the database itself, shown,
// undone and pruned by the data tool, on the file and on the server.
class TestHistory final : public QObject
{
    Q_OBJECT

private slots:
    // A post of the windowed program's dataset, an import that appends and a plain SQL client
    // (the sqlite3 library on the file; libpq as another account on the server) are recorded,
    // with their values, and on the server the account and the application.
    void recordsEveryClient_data()
    {
        QTest::addColumn<QString>("client");
        QTest::newRow("the program's dataset") << "dataset";
        QTest::newRow("the tool's import") << "import";
        QTest::newRow("a plain SQL client") << "sql";
    }

    void recordsEveryClient()
    {
        QFETCH(QString, client);
        Fixture fx;
        // createAsTool gives a directory that already has its history, while plain create makes
        // one without, as indexAddsTheHistoryToAnOlderDirectory relies on.
        const QString directory = fx.createAsTool(staff());
        // The rows the directory was made with are not the history's: it begins after them.
        QCOMPARE(entries(directory), QList<QStringList>{});
        // Asked on the fixture's connection, this is the account expected for the dataset and the
        // import; the plain SQL client replaces it below with its own role.
        QString account = Fixture::onServer()
                              ? Fixture::select(directory, QStringLiteral("SELECT session_user"))
                                    .value(0)
                                    .value(0)
                              : QString();
        QString application;
        QList<QStringList> expected;
        if (client == QLatin1String("dataset")) {
            TableDataset table;
            table.setDirectory(directory);
            table.open();
            // Positions count from 0 and rowids from 1, so this edits row 2, Петров.
            table.moveTo(1);
            table.edit();
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петрова"));
            table.post();
            table.append();
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Новиков"));
            table.post();
            table.moveTo(0);
            table.remove();
            table.close();
            application = QStringLiteral("kelvo");
            // In the order of the posts, not of the rows. An added row has no FIO before and a
            // deleted one none after. The two empty fields are filled in below for the engine in
            // use.
            expected = {{"update", "2", "", "", "Петров", "Петрова"},
                        {"insert", "4", "", "", QString(), "Новиков"},
                        {"delete", "1", "", "", "Иванова", QString()}};
        } else if (client == QLatin1String("import")) {
            // The rows to import come from a directory of their own, exported to CSV first, so the
            // file has exactly the form the import reads.
            Fixture source;
            const QString from = source.createAsTool(
                {Fixture::row({"Одесса", "Порт", "лоцман", "Шевченко"}),
                 Fixture::row({"Одесса", "Порт", "механик", "Коваль"})});
            const QString csv = fx.dir() + QStringLiteral("/two.csv");
            Outcome outcome = runTool({QStringLiteral("export"), csv, QStringLiteral("--from"), from});
            QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
            outcome = runTool({QStringLiteral("import"), csv, QStringLiteral("--into"), directory});
            QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
            application = QStringLiteral("kelvo-data import");
            // The import appends after the three rows already there, hence 4 and 5, and the
            // history must not mention rows 1 to 3.
            expected = {{"insert", "4", "", "", QString(), "Шевченко"},
                        {"insert", "5", "", "", QString(), "Коваль"}};
        } else {
            // Four statements but three entries expected: the last one sets FIO to itself. The SQL
            // is written for SQLite, and engineSql adapts it where it goes to the server through
            // libpq.
            const QString sql = QStringLiteral(
                "UPDATE RedEzo SET FIO = 'Сидорова' WHERE rowid = 3; "
                "INSERT INTO RedEzo (FIO) VALUES ('Орлов'); DELETE FROM RedEzo WHERE rowid = 2; "
                "UPDATE RedEzo SET FIO = FIO WHERE rowid = 1;");
            if (Fixture::onServer()) {
                // The role lives only to the end of this block and is dropped before the entries
                // are read. Its name is therefore copied out below, and the history has to keep
                // the account of a role that no longer exists.
                const Role editor(directory, QStringLiteral("editor"), EditorRights);
                QCOMPARE(runAs(editor.connection(QStringLiteral("psql")), Fixture::engineSql(sql)),
                         QString());
                account = editor.name();
                application = QStringLiteral("psql");
            } else {
                Fixture::exec(directory, sql);
            }
            // A change that leaves the values as they were is none.
            expected = {{"update", "3", "", "", "Сидоров", "Сидорова"},
                        {"insert", "4", "", "", QString(), "Орлов"},
                        {"delete", "2", "", "", "Петров", QString()}};
        }
        for (QStringList &entry : expected) {
            entry[2] = Fixture::onServer() ? account : QString();
            entry[3] = Fixture::onServer() ? application : QString();
        }
        QCOMPARE(entries(directory), expected);
    }

    // Each kind of entry undone by the tool: a deleted row comes back under its identity, a
    // change's values go back, an added row goes; the undo is recorded in turn.
    void undoes_data()
    {
        QTest::addColumn<QString>("write");
        // The same in all three cases: whatever was written, undoing it must lead back to the
        // three original rows.
        QTest::addColumn<QList<FixtureRow>>("after");
        QTest::addColumn<QStringList>("recorded");
        QList<FixtureRow> rows = staff();
        // The undo is recorded as the opposite write, given here as kind, row and FIO after:
        // undoing a delete of row 2 is an insert of row 2.
        QTest::newRow("a delete") << "DELETE FROM RedEzo WHERE rowid = 2" << rows
                                  << QStringList{"insert", "2", "Петров"};
        // INTEL is set to NULL as well, to show that an undo brings back a column that was
        // emptied, not only one that was replaced.
        QTest::newRow("a change") << "UPDATE RedEzo SET FIO = 'Петрова', INTEL = NULL "
                                     "WHERE rowid = 2"
                                  << rows << QStringList{"update", "2", "Петров"};
        // The undo deletes row 4, and a delete has no values after, hence the null string.
        QTest::newRow("an insert") << "INSERT INTO RedEzo (FIO) VALUES ('Новиков')" << rows
                                   << QStringList{"delete", "4", QString()};
    }

    void undoes()
    {
        QFETCH(QString, write);
        QFETCH(QList<FixtureRow>, after);
        QFETCH(QStringList, recorded);
        Fixture fx;
        const QString directory = fx.createAsTool(staff());
        Fixture::exec(directory, write);
        // Read before the undo, which adds an entry of its own and would then be the last.
        const QString entry = lastEntry(directory);
        const Outcome outcome = runTool({QStringLiteral("undo"), entry, directory});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("отменена запись истории № %1").arg(entry)),
                 qPrintable(outcome.out));
        QCOMPARE(Fixture::rows(directory), after);
        // Equal values are not enough: a deleted row brought back as row 4 would pass the check of
        // the rows, but not this one.
        QCOMPARE(Fixture::select(directory, QStringLiteral("SELECT rowid FROM RedEzo ORDER BY rowid")),
                 (QList<QStringList>{{"1"}, {"2"}, {"3"}}));
        const QStringList undone = entries(directory).last();
        // The fields 0, 1 and 5 of an entry: kind, row and FIO after.
        QCOMPARE((QStringList{undone[0], undone[1], undone[5]}), recorded);
    }

    // An undo is refused, in the user's language and changing nothing, where the row changed
    // since the entry, is gone, or (for a delete) its identity is taken again.
    void refusesUndoOfARowChangedSince_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("told");
        // The later write touches another column, KORKAB, and still blocks the undo of the FIO
        // change: the row as a whole must be as the entry left it.
        QTest::newRow("a change changed again")
            << "UPDATE RedEzo SET FIO = 'Петрова' WHERE rowid = 2"
            << "UPDATE RedEzo SET KORKAB = '5' WHERE rowid = 2" << "строка 2 изменена после неё";
        QTest::newRow("a change of a row deleted since")
            << "UPDATE RedEzo SET FIO = 'Петрова' WHERE rowid = 2"
            << "DELETE FROM RedEzo WHERE rowid = 2" << "строки 2 больше нет";
        QTest::newRow("an insert changed since")
            << "INSERT INTO RedEzo (FIO) VALUES ('Новиков')"
            << "UPDATE RedEzo SET FIO = 'Новикова' WHERE rowid = 4" << "строка 4 изменена после неё";
        // "taken" is a marker, not SQL: giving a row its identity by hand is spelled differently
        // on the two engines, so the test picks the statement itself.
        QTest::newRow("a delete whose identity is taken again")
            << "DELETE FROM RedEzo WHERE rowid = 3" << "taken" << "номер строки 3 снова занят";
    }

    void refusesUndoOfARowChangedSince()
    {
        QFETCH(QString, write);
        QFETCH(QString, since);
        QFETCH(QString, told);
        Fixture fx;
        const QString directory = fx.createAsTool(staff());
        Fixture::exec(directory, write);
        // Taken between the two writes, so that it names the first one and not the change made
        // since.
        const QString entry = lastEntry(directory);
        if (since == QLatin1String("taken"))
            Fixture::exec(directory,
                          Fixture::onServer()
                              ? QStringLiteral("INSERT INTO RedEzo (rowid, FIO) OVERRIDING SYSTEM "
                                               "VALUE VALUES (3, 'Другой')")
                              : QStringLiteral("INSERT INTO RedEzo (rowid, FIO) VALUES (3, 'Другой')"));
        else
            Fixture::exec(directory, since);
        // Both snapshots are taken after the second write. The refused undo must leave the rows as
        // that write left them and add no entry, so the last number stays too.
        const QList<FixtureRow> before = Fixture::rows(directory);
        const QString last = lastEntry(directory);
        const Outcome outcome = runTool({QStringLiteral("undo"), entry, directory});
        QCOMPARE(outcome.code, int(DataTool::Failure));
        QVERIFY2(outcome.err.contains(QStringLiteral("Запись истории № %1 не отменена: %2")
                                          .arg(entry, told)),
                 qPrintable(outcome.err));
        QCOMPARE(Fixture::rows(directory), before);
        QCOMPARE(lastEntry(directory), last);
    }

    // The tool shows the entries, the changed columns with their values before and after,
    // from a time on and those mentioning a text.
    void showsTheHistory()
    {
        Fixture fx;
        const QString directory = fx.createAsTool(staff());
        Fixture::exec(directory, QStringLiteral("UPDATE RedEzo SET POSADA = 'ведущий инженер' "
                                                "WHERE rowid = 2; DELETE FROM RedEzo WHERE rowid = 3"));
        // Moves the start mark to 2001, so that a search from 2010 on has something to leave out;
        // the two changes keep their present time.
        Fixture::exec(directory, QStringLiteral("UPDATE \"RedEzo_history\" SET at = '2001-02-03T"
                                                "04:05:06.000Z' WHERE kind = 'start'"));
        Outcome outcome = runTool({QStringLiteral("history"), directory});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        const QStringList lines = outcome.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One line each for the start mark, the change and the delete, then the total, which
        // counts the start mark as an entry too.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].contains(QStringLiteral("начало истории")), qPrintable(lines[0]));
        // Only the changed column appears, with both values; the line ends there, so an unchanged
        // column listed after it would fail the test.
        QVERIFY2(lines[1].endsWith(QStringLiteral("изменение строки 2: Должность «инженер» → "
                                                  "«ведущий инженер»")),
                 qPrintable(lines[1]));
        // A delete has no values after, so the old ones are listed column by column, without an
        // arrow.
        QVERIFY2(lines[2].contains(QStringLiteral("удаление строки 3: Город «Львов»; Отдел "
                                                  "«Склад»")),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3], QStringLiteral("Записей: 3."));
        // The writes came over the fixture's own connection, which may or may not give an
        // application name; the dash is what the tool prints when there is none.
        if (Fixture::onServer())
            QVERIFY2(lines[1].contains(QStringLiteral(", tst_history  ")) ||
                         lines[1].contains(QStringLiteral(", —  ")),
                     qPrintable(lines[1]));

        outcome = runTool({QStringLiteral("history"), directory, QStringLiteral("--since"),
                           QStringLiteral("2010-01-01")});
        // Two entries and the total make three line breaks; the start mark of 2001 falls before
        // the date asked for.
        QCOMPARE(outcome.out.count(QLatin1Char('\n')), 3);
        QVERIFY(!outcome.out.contains(QStringLiteral("начало истории")));
        // The row holds «Склад», so the search must ignore case for Cyrillic too, which SQLite's
        // built-in LIKE and lower() do only for ASCII.
        outcome = runTool({QStringLiteral("history"), directory, QStringLiteral("--search"),
                           QStringLiteral("СКЛАД")});
        QCOMPARE(outcome.out.count(QLatin1Char('\n')), 2);
        QVERIFY(outcome.out.contains(QStringLiteral("удаление строки 3")));
        outcome = runTool({QStringLiteral("history"), directory, QStringLiteral("--since"),
                           QStringLiteral("вчера")});
        // A time that can't be parsed is an error in the command line, reported apart from a
        // failure of the work itself.
        QCOMPARE(outcome.code, int(DataTool::Usage));
    }

    // Entries older than the days kept go, the mark tells how far, and the history since a
    // position is complete only from the mark on; a write that goes past the history's
    // triggers makes it incomplete.
    void prunesAndTellsWhereItIsComplete()
    {
        Fixture fx;
        const QString directory = fx.createAsTool(staff());
        // The history is read here through the storage classes themselves, as no command shows
        // positions or completeness.
        const auto storage = StorageFactory::create(DirectoryLocation::fromArgument(directory));
        storage->session().open(StorageSession::Access::ReadOnly);
        StorageHistory &history = storage->history();
        // A position is the number of an entry, as the check of the pruned mark below shows. If
        // the start mark is entry 1, the first update is 2, so old is 2 and the second update is
        // 3.
        const qint64 start = history.position();
        QVERIFY(history.completeAfter(start));
        Fixture::exec(directory, QStringLiteral("UPDATE RedEzo SET FIO = 'Старый' WHERE rowid = 1"));
        const qint64 old = history.position();
        QVERIFY(old > start);
        Fixture::exec(directory, QStringLiteral("UPDATE RedEzo SET FIO = 'Новый' WHERE rowid = 2"));
        // Backdates the start mark and the first update, so that these two, and not the second
        // update, are older than the 30 days kept below.
        Fixture::exec(directory, QStringLiteral("UPDATE \"RedEzo_history\" SET at = '2001-02-03T"
                                                "04:05:06.000Z' WHERE \"new_FIO\" = 'Старый' OR kind "
                                                "= 'start'"));
        QList<StorageHistory::Entry> after;
        // The position itself is excluded: reading after old gives only the later update, not the
        // entry old stands for.
        history.readAfter(old, [&](const StorageHistory::Entry &entry) { after << entry; });
        QCOMPARE(after.size(), 1);
        QCOMPARE(after[0].after[SubscriberRecord::Fio], QStringLiteral("Новый"));
        // Age alone loses nothing: until a prune removes the old entries, the history from the
        // start on is still whole.
        QVERIFY(history.completeAfter(start));
        storage->session().close();

        const Outcome outcome = runTool(
            {QStringLiteral("prune-history"), directory, QStringLiteral("--keep"), QStringLiteral("30")});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("старше 30 дн.: 2.")), qPrintable(outcome.out));
        // Of the start mark and two updates, the later update is left, and the new pruned mark
        // makes the second entry.
        QCOMPARE(entries(directory, QStringLiteral("'update', 'start', 'pruned'")).size(), 2);
        // The mark keeps in its row column the number of the last entry removed, which is old and
        // not the identity of a row.
        QCOMPARE(Fixture::select(directory, QStringLiteral("SELECT \"row\" FROM \"RedEzo_history\" "
                                                           "WHERE kind = 'pruned'")),
                 (QList<QStringList>{{QString::number(old)}}));

        storage->session().open(StorageSession::Access::ReadOnly);
        // With the numbers above the mark is 2. A reader that stopped at 1 has missed entry 2 for
        // good, while one that stopped at 2 still finds entry 3, so equality with the mark counts
        // as complete.
        QVERIFY(!history.completeAfter(start));
        QVERIFY(history.completeAfter(old));
        storage->session().close();
        // A write past the history.
        Fixture::exec(directory,
                      Fixture::onServer()
                          ? QStringLiteral("ALTER TABLE RedEzo DISABLE TRIGGER \"RedEzo_history_update\"; "
                                           "UPDATE RedEzo SET FIO = 'Тайный' WHERE rowid = 3; "
                                           "ALTER TABLE RedEzo ENABLE TRIGGER \"RedEzo_history_update\"")
                          : QStringLiteral("DROP TRIGGER \"RedEzo_history_update\"; "
                                           "UPDATE RedEzo SET FIO = 'Тайный' WHERE rowid = 3"));
        storage->session().open(StorageSession::Access::ReadOnly);
        // The position that was complete a moment ago no longer is, although no entry was removed:
        // row 3 changed and nothing recorded it.
        QVERIFY(!history.completeAfter(old));
        storage->session().close();
    }

    // A directory made before the history gets it from index, which says so; writes are
    // recorded from then on, and another run makes nothing more.
    void indexAddsTheHistoryToAnOlderDirectory()
    {
        Fixture fx;
        // Made with create, so there is no history until index adds it.
        const QString directory = fx.create(staff());
        Outcome outcome = runTool({QStringLiteral("index"), directory});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("добавлена история изменений")),
                 qPrintable(outcome.out));
        Fixture::exec(directory, QStringLiteral("DELETE FROM RedEzo WHERE rowid = 1"));
        const QList<QStringList> recorded = entries(directory);
        // One entry only: the three rows that were there before index ran are not recorded as
        // inserts.
        QCOMPARE(recorded.size(), 1);
        QCOMPARE((QStringList{recorded[0][0], recorded[0][1], recorded[0][4]}),
                 (QStringList{"delete", "1", "Иванова"}));
        outcome = runTool({QStringLiteral("index"), directory});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        // The second run finds the history in place and must not report it again.
        QVERIFY(!outcome.out.contains(QStringLiteral("история")));
    }

    // On the server nobody but the owner (and whom the owner grants it) reads the history:
    // readers and editors are denied it, while an editor's posts are still recorded.
    void readersAndEditorsAreDeniedTheHistory()
    {
        if (!Fixture::onServer())
            QSKIP("a server's case");
        Fixture fx;
        const QString directory = fx.createAsTool(staff());
        // Declared after the fixture so that the roles are dropped before the directory goes away.
        const Role reader(directory, QStringLiteral("reader"), ReaderRights);
        const Role editor(directory, QStringLiteral("editor"), EditorRights);
        // The reader's rights and one more: SELECT on the history is the only thing that tells the
        // auditor from the reader. The added grant holds the same ROLE placeholder, which the
        // constructor fills in.
        const Role auditor(directory, QStringLiteral("auditor"),
                           ReaderRights +
                               QStringLiteral(" GRANT SELECT ON \"RedEzo_history\" TO ROLE;"));
        {
            TableDataset table;
            // The dataset logs in as the editor, who has no right on the history table, so the
            // entry checked at the end shows that the recording doesn't depend on the writer's own
            // rights.
            table.setDirectory(editor.connection());
            table.open();
            table.moveTo(2);
            table.edit();
            table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("7"));
            table.post();
        }
        const QString select = QStringLiteral("SELECT * FROM \"RedEzo_history\"");
        for (const Role *denied : {&reader, &editor}) {
            // runAs gives an empty string on success, so a role that could read the history would
            // fail here.
            QVERIFY(runAs(denied->connection(), select).contains(QStringLiteral("permission denied")));
            const Outcome outcome = runTool({QStringLiteral("history"), denied->connection()});
            QCOMPARE(outcome.code, int(DataTool::Failure));
            // The tool has to turn the server's refusal into a message for the user rather than
            // pass on the raw error.
            QVERIFY2(outcome.err.contains(QStringLiteral("Нет права читать историю изменений")),
                     qPrintable(outcome.err));
        }
        const Outcome outcome = runTool({QStringLiteral("history"), auditor.connection()});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        // The entry names the editor who posted, not the auditor who reads or the owner of the
        // table. Position 2 in the dataset is row 3.
        QVERIFY2(outcome.out.contains(editor.name() +
                                      QStringLiteral(", kelvo  изменение строки 3: Кабинет")),
                 qPrintable(outcome.out));
    }

    // The sync from LDAP writes through the same table: its rows are recorded as added.
    void recordsTheSync()
    {
        Fixture fx;
        const QString directory = fx.createAsTool(staff());
        LdapServer ldap;
        QVERIFY2(ldap.start(), qPrintable(ldap.failure()));
        // The text is LDIF, where a blank line ends an entry, hence the two line breaks at the
        // end.
        QVERIFY2(ldap.add(QStringLiteral("dn: uid=orlov,%1\nobjectClass: inetOrgPerson\n"
                                         "uid: orlov\nsn: Орлов\ncn: Орлов Игорь\n\n")
                              .arg(LdapServer::people())),
                 qPrintable(ldap.failure()));
        const Outcome outcome =
            runTool({QStringLiteral("ldap-sync"), ldap.url(), QStringLiteral("--base"),
                     LdapServer::people(), QStringLiteral("--into"), directory});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        const QList<QStringList> recorded = entries(directory);
        // One entry also means that the sync neither changed nor removed the three people the LDAP
        // server doesn't know.
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded[0][0], QStringLiteral("insert"));
        // FIO comes from cn, the full name, and not from sn, which holds the surname only.
        QCOMPARE(recorded[0][5], QStringLiteral("Орлов Игорь"));
        if (Fixture::onServer())
            QCOMPARE(recorded[0][3], QStringLiteral("kelvo-data ldap-sync"));
    }

    // The guide's recipes of the history, as written but for the directory: the tool's
    // commands on either engine (entry 2 is a delete made here), the auditor's query on the
    // server.
    void adminGuideHistoryRecipesHold()
    {
        QFile guide(QStringLiteral(KELVO_SOURCE_DIR "/docs/admin-guide.md"));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(guide.readAll());
        const QString marker = QStringLiteral("<!-- run by tests/tool/tst_history.cpp -->");
        // The guide carries the same marker twice: first before the shell commands, then before
        // the auditor's query. Searching from commands + 1 finds the second, so the order of the
        // two blocks in the guide matters.
        const qsizetype commands = text.indexOf(marker);
        const qsizetype query = text.indexOf(marker, commands + 1);
        QVERIFY(commands >= 0 && query > commands);
        // Returns the text between the first such fence at or after a position and the closing ```
        // that follows it, without the fences.
        const auto block = [&text](qsizetype from, const QString &fence) {
            const qsizetype start = text.indexOf(fence, from) + fence.size();
            return text.mid(start, text.indexOf(QStringLiteral("```"), start) - start);
        };
        Fixture fx;
        const QString directory = fx.createAsTool(staff());
        Fixture::exec(directory, QStringLiteral("DELETE FROM RedEzo WHERE rowid = 2"));
        // Must match the guide letter for letter, quotes included: the quotes belong to the shell
        // and have to go together with the address.
        const QString address = QStringLiteral("'postgresql://phones_owner@db.example.org/phones'");
        int run = 0;
        for (const QString &line : block(commands, QStringLiteral("```sh\n"))
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QVERIFY2(line.startsWith(QStringLiteral("kelvo-data ")) && line.contains(address),
                     qPrintable(line));
            // The address is swapped for a single control character before the line is split at
            // spaces, and the real directory is put in afterwards. A path or connection string
            // with spaces thus stays one argument, as quotes would keep it in a shell. mid(1)
            // drops the program's name.
            QStringList arguments = QString(line).replace(address, QStringLiteral("\x01"))
                                        .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                        .mid(1);
            arguments.replaceInStrings(QStringLiteral("\x01"), directory);
            const Outcome outcome = runTool(arguments);
            QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(line + outcome.err));
            ++run;
            // The history command must come before anything that would remove the delete made
            // above, as its output is searched for that entry.
            if (arguments.first() == QLatin1String("history"))
                QVERIFY2(outcome.out.contains(QStringLiteral("удаление строки 2: Город «Киев»")),
                         qPrintable(outcome.out));
        }
        // Fails when a command is added to or taken from the guide, so that the checks here are
        // looked at again.
        QCOMPARE(run, 3);
        // Undone: the row is back, and both the delete and its undo are in the history.
        QCOMPARE(Fixture::rows(directory), staff());
        QCOMPARE(entries(directory).size(), 2);
        if (Fixture::onServer()) {
            // The query runs as the fixture's own account, with no auditor role, and its fifth
            // column must be the kind, the older entry first.
            const QList<QStringList> found = Fixture::select(directory, block(query, QStringLiteral("```sql\n")));
            QCOMPARE(found.size(), 2);
            QCOMPARE(found[0][4], QStringLiteral("delete"));
            QCOMPARE(found[1][4], QStringLiteral("insert"));
        }
    }

    // The file's program fires no trigger but the history's own, word for word: a file whose
    // history trigger was rewritten is refused, and a trigger added while the file is open
    // makes the write fail rather than run.
    void aFileRunsOnlyTheHistorysOwnTriggers()
    {
        if (Fixture::onServer())
            QSKIP("a file's case");
        Fixture fx;
        const QString file = fx.createAsTool(staff());
        TableDataset table;
        table.setFileName(file);
        // Opened before the foreign trigger exists, so a check made on opening can't catch it; the
        // refusal has to come from the write itself.
        table.open();
        // Were it to run, the trigger would delete each row but the one updated, so the comparison
        // of the rows below would show it.
        Fixture::exec(file, QStringLiteral("CREATE TRIGGER wipe AFTER UPDATE ON RedEzo "
                                           "BEGIN DELETE FROM RedEzo WHERE rowid <> new.rowid; END"));
        table.moveTo(0);
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("9"));
        // The outcome is only noted here and checked after the dataset is closed, so that the rows
        // are read with no edit pending.
        bool refused = false;
        try {
            table.post();
        } catch (const DataError &) {
            refused = true;
        }
        table.cancel();
        table.close();
        // All three rows are there, and the edited one without its new KORKAB: the refused write
        // left no part of itself behind.
        QCOMPARE(Fixture::rows(file), staff());
        QVERIFY(refused);

        // The foreign trigger goes first, so that the rewritten one is the only reason left to
        // refuse the file. It keeps the name, table and event of the history's own, so looking at
        // names would not be enough: the body has to be compared.
        Fixture::exec(file, QStringLiteral(
                                "DROP TRIGGER wipe; DROP TRIGGER \"RedEzo_history_delete\"; "
                                "CREATE TRIGGER \"RedEzo_history_delete\" AFTER DELETE ON RedEzo "
                                "BEGIN DELETE FROM RedEzo; END"));
        TableDataset again;
        again.setFileName(file);
        bool opened = true;
        try {
            again.open();
        } catch (const DataError &error) {
            opened = false;
            // The message has to name the offending trigger, which also shows that the file was
            // refused for this reason and no other.
            QVERIFY2(error.message().contains(QStringLiteral("«RedEzo_history_delete»")),
                     qPrintable(error.message()));
        }
        QVERIFY(!opened);
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
