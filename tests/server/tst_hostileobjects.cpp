#include "Fixture.h"
#include "LdapServer.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/PickList.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageEdits.h"
#include "storage/StorageReads.h"
#include "storage/StorageSession.h"
#include "storage/StorageSync.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <libpq-fe.h>

#include <unistd.h>

#include <memory>
#include <utility>

namespace {

// Runs SQL (several statements allowed) on a connection string; the server's error, or empty.
QString run(const QString &connection, const QString &sql)
{
    PGconn *conn = PQconnectdb(connection.toUtf8().constData());
    QString error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = QString::fromUtf8(PQerrorMessage(conn));
    } else {
        PGresult *result = PQexec(conn, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            error = QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
    }
    PQfinish(conn);
    return error;
}

// The first value of a query's first row (empty for none, or on an error).
QString value(const QString &connection, const QString &sql)
{
    PGconn *conn = PQconnectdb(connection.toUtf8().constData());
    QString first;
    PGresult *result = PQexec(conn, sql.toUtf8().constData());
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0)
        first = QString::fromUtf8(PQgetvalue(result, 0, 0));
    else if (PQresultStatus(result) != PGRES_TUPLES_OK)
        qWarning("%s", PQresultErrorMessage(result));
    PQclear(result);
    PQfinish(conn);
    return first;
}

QString host()
{
    const QString fromEnvironment = qEnvironmentVariable("PGHOST");
    return fromEnvironment.isEmpty() || fromEnvironment.startsWith(QLatin1Char('/'))
               ? QStringLiteral("localhost")
               : fromEnvironment;
}

// A login role of the test's own, dropped with what it owns in the directory's database.
class Role final
{
public:
    Role(const QString &directory, const QString &kind, const QString &options = {})
        : m_directory(directory)
    {
        static int count = 0;
        m_name = QStringLiteral("kelvo_%1_%2_%3").arg(kind).arg(getpid()).arg(++count);
        const QString error =
            run(directory,
                QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'secret' %2").arg(m_name, options));
        if (!error.isEmpty())
            qFatal("%s", qPrintable(error));
    }
    ~Role()
    {
        run(m_directory, QStringLiteral("DROP OWNED BY %1 CASCADE; DROP ROLE %1").arg(m_name));
    }
    Role(const Role &) = delete;
    Role &operator=(const Role &) = delete;

    const QString &name() const { return m_name; }
    QString connection() const
    {
        return Fixture::withSettings(
            m_directory, QStringLiteral("host=%1 user=%2 password=secret").arg(host(), m_name));
    }

private:
    QString m_directory;
    QString m_name;
};

// What the hostile account plants in public, on everybody's path: operators of a closer type
// match than the catalogue's for each comparison the program makes, and functions shadowing
// the catalogue's, each of which notes its call in a log that everybody may write to. A
// careless statement calls them; a careful one never does.
QString plants()
{
    struct Operator
    {
        const char *name;
        const char *left;
        const char *right;
    };
    const Operator operators[] = {
        {"=", "oid", "regclass"}, {"=", "varchar", "varchar"},  {"=", "varchar", "text"},
        {"=", "text", "varchar"}, {"<>", "varchar", "varchar"}, {"<>", "varchar", "text"},
        {"&", "int2", "int4"},    {"=", "int2", "int4"},        {"<>", "int2", "int4"},
        {">", "int2", "int4"},    {"=", "int8", "int4"},        {">=", "int8", "int4"},
        {"=", "name", "varchar"}, {"=", "\"char\"", "varchar"}, {">", "int4", "int2"},
        {"-", "int4", "int2"},    {"=", "int4", "int2"},
    };
    QString sql = QStringLiteral("CREATE TABLE public.planted_calls (what text); "
                                 "GRANT INSERT, SELECT ON public.planted_calls TO PUBLIC; ");
    int n = 0;
    for (const Operator &op : operators) {
        const QString function = QStringLiteral("public.planted_op_%1").arg(++n);
        // The planted operator still answers as the real one would, so that only the log
        // tells it was called.
        const QString real =
            QStringLiteral("$1::pg_catalog.%1 OPERATOR(pg_catalog.%2) $2::pg_catalog.%3")
                .arg(QString::fromLatin1(op.left) == QLatin1String("regclass")
                         ? QStringLiteral("oid")
                         : QString::fromLatin1(op.left),
                     QLatin1String(op.name),
                     QString::fromLatin1(op.right) == QLatin1String("regclass")
                         ? QStringLiteral("oid")
                         : QString::fromLatin1(op.right));
        const QString result = QLatin1String(op.name) == QLatin1String("&") ||
                                       QLatin1String(op.name) == QLatin1String("-")
                                   ? QStringLiteral("int4")
                                   : QStringLiteral("boolean");
        sql += QStringLiteral(
                   "CREATE FUNCTION %1(%2, %3) RETURNS %4 LANGUAGE plpgsql "
                   "SET search_path = pg_catalog AS $f$ BEGIN "
                   "INSERT INTO public.planted_calls VALUES ('%5 (%2, %3)'); RETURN %6; END $f$; "
                   "CREATE OPERATOR public.%5 (LEFTARG = %2, RIGHTARG = %3, FUNCTION = %1); ")
                   .arg(function, QLatin1String(op.left), QLatin1String(op.right), result,
                        QLatin1String(op.name), real);
    }
    const char *functions[][3] = {
        {"lower", "varchar", "text"},
        {"to_regclass", "varchar", "regclass"},
        {"has_table_privilege", "oid, varchar", "boolean"},
        {"hashtext", "varchar", "int4"},
        {"concat", "varchar, varchar, varchar", "text"},
        {"current_schema", "", "name"},
        {"unnest", "varchar", "text"},
        {"pg_get_serial_sequence", "varchar, varchar", "text"},
    };
    for (const auto &f : functions) {
        const QString returned =
            QLatin1String(f[2]) == QLatin1String("regclass")  ? QStringLiteral("NULL")
            : QLatin1String(f[2]) == QLatin1String("boolean") ? QStringLiteral("true")
            : QLatin1String(f[2]) == QLatin1String("int4")    ? QStringLiteral("0")
                                                              : QStringLiteral("'planted'");
        sql += QStringLiteral("CREATE FUNCTION public.%1(%2) RETURNS %3 LANGUAGE plpgsql "
                              "SET search_path = pg_catalog AS $f$ BEGIN "
                              "INSERT INTO public.planted_calls VALUES ('%1(%2)'); "
                              "RETURN %4; END $f$; ")
                   .arg(QLatin1String(f[0]), QLatin1String(f[1]), QLatin1String(f[2]), returned);
    }
    // An aggregate count of a column, closer than count(*) or count("any").
    sql += QStringLiteral(
        "CREATE FUNCTION public.planted_count_step(bigint, varchar) RETURNS bigint "
        "LANGUAGE plpgsql SET search_path = pg_catalog AS $f$ BEGIN "
        "INSERT INTO public.planted_calls VALUES ('count(varchar)'); RETURN $1 + 1; END $f$; "
        "CREATE AGGREGATE public.count(varchar) (SFUNC = public.planted_count_step, "
        "STYPE = bigint, INITCOND = '0'); "
        "CREATE AGGREGATE public.min(varchar) (SFUNC = pg_catalog.text_smaller, STYPE = text); ");
    return sql;
}

QList<FixtureRow> staff()
{
    QList<FixtureRow> rows;
    for (int i = 0; i < 40; ++i)
        rows << FixtureRow{QStringLiteral("Киев"),
                           QStringLiteral("Отдел %1").arg(i % 3),
                           QStringLiteral("инженер"),
                           QStringLiteral("Сотрудник %1").arg(i),
                           QStringLiteral("2-%1").arg(i),
                           QString::number(100 + i),
                           QStringLiteral("к. %1").arg(i % 5),
                           QStringLiteral("s%1@example.org").arg(i)};
    return rows;
}

// Everything the windows do to a directory through the program's storage: the whole table, a
// search by one and by two columns, a row read, an insert, a conditional change, a delete, the
// pick lists and the change token; and what the sync from LDAP does.
void useAsProgramOnce(const QString &connection, bool sync)
{
    const std::unique_ptr<DirectoryStorage> storage =
        StorageFactory::create(DirectoryLocation::server(connection));
    storage->session().open(StorageSession::Access::ReadWrite);
    RowValues values;
    values[SubscriberRecord::Fio] = QStringLiteral("Новиков Н. Н.");
    values[SubscriberRecord::Viddil] = QStringLiteral("Отдел 1");
    values[SubscriberRecord::Posada] = QStringLiteral("инженер");
    const qint64 made = storage->edits().insertRow(values);
    RowIndex index;
    storage->reads().loadIdentities(index);
    QVERIFY(!storage->session().changeToken().isEmpty());
    const std::vector<SearchCondition> one{{SubscriberRecord::Viddil, QStringLiteral("Отдел 1")}};
    const std::vector<SearchCondition> two{{SubscriberRecord::Viddil, QStringLiteral("Отдел 1")},
                                           {SubscriberRecord::Posada, QStringLiteral("инженер")}};
    const StorageReads::SearchPage first = storage->reads().searchStart(one, 5);
    QVERIFY(first.total > 0);
    QVERIFY(!first.ids.empty());
    storage->reads().searchAfter(two, first.ids.front(), -1);
    RowBlock rows(SubscriberRecord::ColumnCount);
    storage->reads().readRows(first.ids.data(), int(first.ids.size()), rows);
    storage->reads().readRows(first.ids.data(), 1, rows);
    // A search's rows checked against its conditions as they are read, close together and far
    // apart; the rows a search finds, and the whole table, each in one state.
    QCOMPARE(storage->reads().readRows(first.ids.data(), int(first.ids.size()), one, rows), 0);
    const qint64 apart[] = {made, made + 1000}; // the second is no row
    QCOMPARE(storage->reads().readRows(apart, 2, two, rows), 1);
    qint64 counted = 0;
    int found = 0;
    storage->bulkLoad().readFound(
        two, 4, [&](qint64 total) { counted = total; },
        [&](const RowBlock &page) { found += page.rowCount(); });
    QVERIFY(counted > 0);
    QCOMPARE(qint64(found), counted);
    storage->bulkLoad().readFound(
        {}, 16, [&](qint64 total) { counted = total; }, [](const RowBlock &) {});
    QCOMPARE(counted, qint64(index.count()));
    QVERIFY(storage->reads().firstRowHolding(SubscriberRecord::Viddil, "Отдел 1").has_value());
    QCOMPARE(int(storage->reads().indexedColumns().size()), SearchCriteria::Count);
    std::vector<int> columns{SubscriberRecord::Viddil};
    PickList list;
    std::vector<PickList *> lists{&list};
    storage->reads().distinctValues(index, columns, lists);

    RowValues read;
    RowValues stored;
    QVERIFY(storage->reads().readRow(made, read, stored));
    RowValues changed = read;
    changed[SubscriberRecord::Posada] = QStringLiteral("техник");
    QVERIFY(storage->edits().updateRow(made, 1u << SubscriberRecord::Posada, changed, stored));
    RowBlock shown(SubscriberRecord::ColumnCount);
    storage->reads().readRows(&made, 1, shown);
    QVERIFY(storage->edits().deleteRow(made, shown, 0));
    int pages = 0;
    storage->bulkLoad().readAll(16, [&](const RowBlock &) { ++pages; });
    QVERIFY(pages > 0);
    storage->session().close();
    if (!sync)
        return;

    // The sync's statements, on a directory of its own rows: made, changed, let go.
    storage->session().open(StorageSession::Access::Append);
    storage->sync().beginSync();
    storage->sync().findSynced({QStringLiteral("k1"), QStringLiteral("k2")});
    storage->sync().insertSyncedRows({QStringLiteral("k1"), QStringLiteral("k2")},
                                     {values, values});
    storage->sync().commitSync();
    storage->sync().beginSync();
    const std::vector<StorageSync::SyncedRow> synced =
        storage->sync().findSynced({QStringLiteral("k1")});
    QCOMPARE(int(synced.size()), 1);
    storage->sync().updateSynced(QStringLiteral("k1"), synced.front().id,
                                 1u << SubscriberRecord::Posada, changed);
    QCOMPARE(storage->sync().removeUnseen(true, {}), qint64(1));
    storage->sync().commitSync();
    storage->session().close();
}

void useAsProgram(const QString &connection, bool sync)
{
    try {
        useAsProgramOnce(connection, sync);
    } catch (const DataError &error) {
        QFAIL(qPrintable(error.message()));
    }
}

// Two people under ou=people of a slapd of the test's own, started; the failure, or empty.
QString startWithStaff(LdapServer &ldap)
{
    if (!ldap.start())
        return ldap.failure();
    if (!ldap.add(QStringLiteral("dn: uid=sidorova,%1\nobjectClass: inetOrgPerson\n"
                                 "uid: sidorova\nsn: Сидорова\ncn: Сидорова Анна\n"
                                 "ou: Отдел кадров\n\n"
                                 "dn: uid=orlov,%1\nobjectClass: inetOrgPerson\n"
                                 "uid: orlov\nsn: Орлов\ncn: Орлов Игорь\n\n")
                      .arg(LdapServer::people())))
        return ldap.failure();
    return {};
}

QStringList syncInto(const LdapServer &ldap, const QString &connection)
{
    return {QStringLiteral("ldap-sync"), ldap.url(), QStringLiteral("--base"),
            LdapServer::people(), QStringLiteral("--into"), connection};
}

// A directory of 30 rows made by its owner with the data tool, in a schema where only the owner
// may make objects; the sync account gets what the guide's recipe gives it on the tables there
// are. Without the sync's table (dropOwnersSyncTable) it is a directory made before the tool
// made that table with the directory. The first error, or empty.
QString ownersDirectory(const QString &database, const Role &owner, const Role &syncer,
                        bool dropOwnersSyncTable)
{
    QString error = run(database, QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC; "
                                                 "GRANT CREATE ON SCHEMA public TO %1")
                                      .arg(owner.name()));
    if (!error.isEmpty())
        return error;
    const Outcome made =
        runTool({QStringLiteral("demo"), QStringLiteral("30"), owner.connection()});
    if (made.code != int(DataTool::Success))
        return made.err;
    if (dropOwnersSyncTable)
        error = run(owner.connection(), QStringLiteral("DROP TABLE \"RedEzo_ldap\""));
    if (!error.isEmpty())
        return error;
    return run(owner.connection(),
               QStringLiteral("GRANT SELECT ON \"RedEzo\", \"RedEzo_version\", \"RedEzo_counts\" "
                              "TO %1; GRANT INSERT, UPDATE, DELETE ON \"RedEzo\" TO %1; "
                              "GRANT USAGE ON SEQUENCE \"RedEzo_ID_seq\" TO %1")
                   .arg(syncer.name()) +
                   (dropOwnersSyncTable
                        ? QString()
                        : QStringLiteral("; GRANT SELECT, INSERT, UPDATE, DELETE ON "
                                         "\"RedEzo_ldap\" TO %1")
                              .arg(syncer.name())));
}

QString syncTableOwner(const QString &database)
{
    return value(database, QStringLiteral("SELECT pg_catalog.pg_get_userbyid(relowner) FROM "
                                          "pg_catalog.pg_class WHERE oid = "
                                          "to_regclass('\"RedEzo_ldap\"')"));
}

// Runs a program of the server's to its end; its exit code, with what it wrote to *output.
int runProgram(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        *output = process.errorString();
        return -1;
    }
    *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class HostileObjects final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!Fixture::onServer())
            QSKIP("a server's case");
    }

    // An account that may create objects in a schema on everybody's path plants operators and
    // functions there: nothing the tool or the program runs, as the owner or as a superuser,
    // ever calls them.
    void plantedObjectsAreNeverCalled_data()
    {
        QTest::addColumn<bool>("superuser");
        QTest::newRow("as the owner") << false;
        QTest::newRow("as a superuser") << true;
    }

    void plantedObjectsAreNeverCalled()
    {
        QFETCH(bool, superuser);
        Fixture fx;
        const QString database = fx.createEmpty();
        Role owner(database, QStringLiteral("owner"));
        Role hostile(database, QStringLiteral("hostile"));
        QCOMPARE(run(database, QStringLiteral("GRANT CREATE, USAGE ON SCHEMA public TO PUBLIC")),
                 QString());
        QCOMPARE(run(hostile.connection(), plants()), QString());
        const QString as = superuser ? database : owner.connection();

        QFile csv(fx.dir() + QStringLiteral("/staff.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("FIO,VIDDIL,POSADA\nПетров П. П.,Отдел 1,инженер\n");
        csv.close();

        // A directory made by the tool, rows loaded into it, a copy of it, indexes and counts
        // added to a table made by hand.
        Outcome outcome = runTool({QStringLiteral("demo"), QStringLiteral("300"), as});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        outcome = runTool({QStringLiteral("import"), csv.fileName(), QStringLiteral("--into"), as});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        const QString copy = fx.createEmpty(QStringLiteral("copy"));
        outcome = runTool({QStringLiteral("copy"), as, copy});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        outcome = runTool({QStringLiteral("export"), fx.dir() + QStringLiteral("/out.csv"),
                           QStringLiteral("--from"), as});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));

        QCOMPARE(run(as, QStringLiteral("DROP TABLE \"RedEzo_counts\" CASCADE; DROP FUNCTION "
                                        "\"RedEzo_count_rows\"() CASCADE; DROP INDEX "
                                        "\"RedEzo_VIDDIL\", \"RedEzo_FIO\"")),
                 QString());
        outcome = runTool({QStringLiteral("index"), as});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("счётчики")), qPrintable(outcome.out));
        // An editor's reads go through the counts' policy too, which binds no owner.
        Role editor(database, QStringLiteral("editor"));
        QCOMPARE(run(database, QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON "
                                              "\"RedEzo\" TO %1; GRANT SELECT ON "
                                              "\"RedEzo_version\", \"RedEzo_counts\" TO %1")
                                   .arg(editor.name())),
                 QString());

        useAsProgram(as, true);
        useAsProgram(editor.connection(), false);

        QCOMPARE(value(database, QStringLiteral("SELECT string_agg(what, ', ') FROM "
                                                "planted_calls")),
                 QString());
        QCOMPARE(value(database, QStringLiteral("SELECT rolsuper OR rolcreaterole FROM pg_roles "
                                                "WHERE rolname = '%1'")
                                     .arg(hostile.name())),
                 QStringLiteral("f"));
    }

    // A schema's name that ends a quote, or holds a statement, is a name and nothing else:
    // the directory is made and used in it, or refused in Russian, and nothing of it runs.
    void oddSchemaNamesNeverRun_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::newRow("dollar quote") << QStringLiteral("a$body$b");
        QTest::newRow("closing the body")
            << QStringLiteral("x$body$; ALTER ROLE %1 CREATEROLE; --");
        QTest::newRow("double quote") << QStringLiteral("a\"b");
        QTest::newRow("single quote and backslash") << QStringLiteral("o'k\\");
        QTest::newRow("semicolon and space") << QStringLiteral("a; b");
        QTest::newRow("percent") << QStringLiteral("%1 %2 $1");
        QTest::newRow("Cyrillic") << QStringLiteral("Справочник");
    }

    void oddSchemaNamesNeverRun()
    {
        QFETCH(QString, schema);
        Fixture fx;
        const QString database = fx.createEmpty();
        Role owner(database, QStringLiteral("owner"));
        Role editor(database, QStringLiteral("editor"));
        if (schema.contains(QLatin1String("ALTER ROLE")))
            schema = schema.arg(editor.name());
        QString ident = schema;
        ident.replace(QLatin1Char('"'), QLatin1String("\"\""));
        ident = QLatin1Char('"') + ident + QLatin1Char('"');
        QCOMPARE(run(database, QStringLiteral("CREATE SCHEMA %1 AUTHORIZATION %2; "
                                              "GRANT USAGE ON SCHEMA %1 TO %3; "
                                              "ALTER ROLE %2 SET search_path = %1; "
                                              "ALTER ROLE %3 SET search_path = %1")
                                   .arg(ident, owner.name(), editor.name())),
                 QString());

        const Outcome made =
            runTool({QStringLiteral("demo"), QStringLiteral("50"), owner.connection()});
        QVERIFY2(made.code == int(DataTool::Success), qPrintable(made.err + made.out));
        QCOMPARE(value(database, QStringLiteral("SELECT count(*) FROM pg_class c JOIN "
                                                "pg_namespace n ON n.oid = c.relnamespace WHERE "
                                                "n.nspname = $q$%1$q$ AND c.relname IN "
                                                "('RedEzo', 'RedEzo_version', 'RedEzo_counts')")
                                     .arg(schema)),
                 QStringLiteral("3"));
        QCOMPARE(run(owner.connection(),
                     QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON \"RedEzo\" TO %1; "
                                    "GRANT SELECT ON \"RedEzo_version\", \"RedEzo_counts\" TO %1")
                         .arg(editor.name())),
                 QString());
        // Counts made again by index, and posts by another account through every trigger.
        QCOMPARE(run(owner.connection(), QStringLiteral("DROP TABLE \"RedEzo_counts\" CASCADE")),
                 QString());
        const Outcome indexed = runTool({QStringLiteral("index"), owner.connection()});
        QVERIFY2(indexed.code == int(DataTool::Success), qPrintable(indexed.err));
        QCOMPARE(run(owner.connection(),
                     QStringLiteral("GRANT SELECT ON \"RedEzo_counts\" TO %1").arg(editor.name())),
                 QString());
        useAsProgram(editor.connection(), false);
        QCOMPARE(value(database, QStringLiteral("SELECT rolcreaterole OR rolsuper FROM pg_roles "
                                                "WHERE rolname = '%1'")
                                     .arg(editor.name())),
                 QStringLiteral("f"));
    }

    // With a schema named after the owner first on the path, the table stays where it was
    // found, and so does everything index makes beside it: another account's posts go on.
    void countsGoBesideTheTable()
    {
        Fixture fx;
        const QString database = fx.create(staff());
        Role owner(database, QStringLiteral("owner"));
        Role editor(database, QStringLiteral("editor"));
        QCOMPARE(run(database, QStringLiteral("ALTER TABLE \"RedEzo\" OWNER TO %1; "
                                              "GRANT CREATE ON SCHEMA public TO %1; "
                                              "CREATE SCHEMA %1 AUTHORIZATION %1; "
                                              "GRANT SELECT, INSERT, UPDATE, DELETE ON "
                                              "\"RedEzo\" TO %2")
                                   .arg(owner.name(), editor.name())),
                 QString());
        const Outcome indexed = runTool({QStringLiteral("index"), owner.connection()});
        QVERIFY2(indexed.code == int(DataTool::Success), qPrintable(indexed.err));
        QCOMPARE(value(database, QStringLiteral("SELECT string_agg(n.nspname || '.' || "
                                                "c.relname, ' ' ORDER BY c.relname) FROM "
                                                "pg_class c JOIN pg_namespace n ON n.oid = "
                                                "c.relnamespace WHERE c.relname IN "
                                                "('RedEzo_counts', 'RedEzo_VIDDIL')")),
                 QStringLiteral("public.RedEzo_VIDDIL public.RedEzo_counts"));
        QCOMPARE(value(database, QStringLiteral("SELECT count(*) FROM pg_proc p JOIN "
                                                "pg_namespace n ON n.oid = p.pronamespace "
                                                "WHERE n.nspname = '%1'")
                                     .arg(owner.name())),
                 QStringLiteral("0"));
        QCOMPARE(run(editor.connection(),
                     QStringLiteral("INSERT INTO \"RedEzo\" (\"FIO\", \"VIDDIL\") VALUES "
                                    "('Новиков', 'Отдел 1'); UPDATE \"RedEzo\" SET \"POSADA\" = "
                                    "'техник' WHERE \"FIO\" = 'Новиков'; DELETE FROM \"RedEzo\" "
                                    "WHERE \"FIO\" = 'Новиков'")),
                 QString());
    }

    // A name index means to give is taken by something not its own: told in Russian, naming
    // it, nothing made, and that something left as it was.
    void indexNeverDropsWhatItDidNotMake_data()
    {
        QTest::addColumn<QString>("taker");
        QTest::addColumn<QString>("told");
        QTest::newRow("an index of another table")
            << QStringLiteral("CREATE TABLE other (x text); CREATE INDEX \"RedEzo_VIDDIL\" ON "
                              "other (x)")
            << QStringLiteral("индекс таблицы \"other\"");
        QTest::newRow("the administrator's partial index")
            << QStringLiteral("CREATE INDEX \"RedEzo_VIDDIL\" ON \"RedEzo\" (\"VIDDIL\") WHERE "
                              "\"SITY\" = 'Киев'")
            << QStringLiteral("другой индекс таблицы \"RedEzo\"");
        QTest::newRow("a table") << QStringLiteral("CREATE TABLE \"RedEzo_FIO\" (x text)")
                                 << QStringLiteral("таблица");
    }

    void indexNeverDropsWhatItDidNotMake()
    {
        QFETCH(QString, taker);
        QFETCH(QString, told);
        Fixture fx;
        const QString database = fx.create(staff());
        QCOMPARE(run(database, taker), QString());
        const Outcome outcome = runTool({QStringLiteral("index"), database});
        QCOMPARE(outcome.code, int(DataTool::Failure));
        QVERIFY2(outcome.err.contains(told), qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(QStringLiteral("уже занято")), qPrintable(outcome.err));
        QVERIFY2(!outcome.err.contains(QStringLiteral("already exists")), qPrintable(outcome.err));
        // The taker is still there, and nothing else was made.
        QCOMPARE(value(database, QStringLiteral("SELECT count(*) FROM pg_class WHERE relname IN "
                                                "('RedEzo_VIDDIL', 'RedEzo_FIO')")),
                 QStringLiteral("1"));
        QCOMPARE(value(database, QStringLiteral("SELECT count(*) FROM pg_indexes WHERE tablename "
                                                "= 'RedEzo' AND indexname LIKE 'RedEzo\\_%' AND "
                                                "indexname <> 'RedEzo_pkey'")),
                 taker.contains(QLatin1String("WHERE")) ? QStringLiteral("1")
                                                        : QStringLiteral("0"));
        QCOMPARE(value(database, QStringLiteral("SELECT to_regclass('\"RedEzo_counts\"') IS NULL")),
                 QStringLiteral("t"));
    }

    // An owner who may not make objects in the schema is told in one sentence what the
    // directory has (its indexes, made when it was) and what could not be made (the counts).
    void ownerWithoutCreateIsToldWhatWasMade()
    {
        Fixture fx;
        const QString database = fx.createAsTool(staff());
        Role owner(database, QStringLiteral("owner"));
        QCOMPARE(run(database, QStringLiteral("DROP TABLE \"RedEzo_counts\" CASCADE; "
                                              "ALTER TABLE \"RedEzo\" OWNER TO %1; "
                                              "REVOKE CREATE ON SCHEMA public FROM PUBLIC, %1")
                                   .arg(owner.name())),
                 QString());
        const Outcome outcome = runTool({QStringLiteral("index"), owner.connection()});
        QCOMPARE(outcome.code, int(DataTool::Failure));
        QVERIFY2(outcome.err.contains(QStringLiteral("все индексы поиска есть")),
                 qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(QStringLiteral("счётчики строк для поиска не добавлены")),
                 qPrintable(outcome.err));
        QCOMPARE(outcome.err.trimmed().count(QLatin1Char('\n')), 0);
        QCOMPARE(value(database, QStringLiteral("SELECT to_regclass('\"RedEzo_counts\"') IS NULL")),
                 QStringLiteral("t"));
    }

    // The administrator's guide's recipe for the rights, followed as written (with this run's
    // role and database names): the owner makes the directory and its counts without a
    // superuser, readers read, editors write, the sync account syncs, nobody else may create
    // objects in the schema, and the whole recipe runs again after a sync made its own table.
    void adminGuideAccountsRecipeHolds()
    {
        QFile guide(QStringLiteral(KELVO_SOURCE_DIR "/docs/admin-guide.md"));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(guide.readAll());
        const qsizetype marker =
            text.indexOf(QStringLiteral("<!-- run by tests/server/tst_hostileobjects.cpp -->"));
        QVERIFY(marker >= 0);
        const qsizetype start = text.indexOf(QStringLiteral("```sql\n"), marker) + 7;
        const qsizetype end = text.indexOf(QStringLiteral("```"), start);
        QVERIFY(start > marker && end > start);
        QString recipe = text.mid(start, end - start);

        Fixture fx;
        const QString database = fx.createEmpty();
        // A database made by an older server: everybody may create in public.
        QCOMPARE(run(database, QStringLiteral("GRANT CREATE ON SCHEMA public TO PUBLIC")),
                 QString());
        Role owner(database, QStringLiteral("owner"));
        Role reader(database, QStringLiteral("reader"));
        Role editor(database, QStringLiteral("editor"));
        Role syncer(database, QStringLiteral("sync"));
        Role outsider(database, QStringLiteral("outsider"));
        Role auditor(database, QStringLiteral("auditor"));
        const QString databaseName = value(database, QStringLiteral("SELECT current_database()"));
        QVERIFY(!databaseName.isEmpty());
        // The guide makes the database its owner's; it goes back to this session's account
        // before the roles are dropped.
        const QString superuser = value(database, QStringLiteral("SELECT current_user"));
        QCOMPARE(run(database, QStringLiteral("ALTER DATABASE \"%1\" OWNER TO %2")
                                   .arg(databaseName, owner.name())),
                 QString());
        const auto giveBack = qScopeGuard([&] {
            run(database, QStringLiteral("ALTER DATABASE \"%1\" OWNER TO \"%2\"")
                              .arg(databaseName, superuser));
        });
        for (const auto &[word, name] :
             {std::pair{QStringLiteral("phones_owner"), owner.name()},
              std::pair{QStringLiteral("phones_readers"), reader.name()},
              std::pair{QStringLiteral("phones_editors"), editor.name()},
              std::pair{QStringLiteral("phones_sync"), syncer.name()},
              std::pair{QStringLiteral("phones_auditors"), auditor.name()},
              std::pair{QStringLiteral("phones"), QLatin1Char('"') + databaseName + QLatin1Char('"')}})
            recipe.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(word)), name);
        const QString asOwner = QStringLiteral("-- As %1").arg(owner.name());
        QVERIFY(recipe.contains(asOwner));
        const QString superuserPart = recipe.section(asOwner, 0, 0);
        const QString ownerPart = asOwner + recipe.section(asOwner, 1);
        QCOMPARE(run(database, superuserPart), QString());
        // An account of another application that may connect, but was given nothing here.
        QCOMPARE(run(database, QStringLiteral("GRANT CONNECT ON DATABASE \"%1\" TO %2")
                                   .arg(databaseName, outsider.name())),
                 QString());

        Outcome outcome =
            runTool({QStringLiteral("demo"), QStringLiteral("30"), owner.connection()});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        QCOMPARE(run(owner.connection(), QStringLiteral("DROP TABLE \"RedEzo_counts\" CASCADE")),
                 QString());
        outcome = runTool({QStringLiteral("index"), owner.connection()});
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        QCOMPARE(run(owner.connection(), ownerPart), QString());
        // The history is the owner's and the auditors' alone.
        for (const auto &[role, reads] : {std::pair{&auditor, QStringLiteral("t")},
                                          std::pair{&reader, QStringLiteral("f")},
                                          std::pair{&editor, QStringLiteral("f")},
                                          std::pair{&syncer, QStringLiteral("f")}})
            QCOMPARE(value(database,
                           QStringLiteral("SELECT has_table_privilege('%1', "
                                          "'\"RedEzo_history\"', 'SELECT')")
                               .arg(role->name())),
                     reads);

        useAsProgram(editor.connection(), false);
        const std::unique_ptr<DirectoryStorage> storage =
            StorageFactory::create(DirectoryLocation::server(reader.connection()));
        try {
            storage->session().open(StorageSession::Access::ReadWrite);
            QVERIFY(!storage->session().canWrite());
            const std::vector<SearchCondition> one{
                {SubscriberRecord::Viddil, QStringLiteral("Отдел 1")}};
            QCOMPARE(storage->reads().searchStart(one, 5).total, qint64(0));
        } catch (const DataError &error) {
            QFAIL(qPrintable(error.message()));
        }
        QVERIFY(!run(outsider.connection(), QStringLiteral("CREATE TABLE public.planted (x int)"))
                     .isEmpty());

        // The sync account, with these rights alone, fills the table the owner made with the
        // directory and adds the staff; the next run finds them there.
        LdapServer ldap;
        QVERIFY2(ldap.start(), qPrintable(ldap.failure()));
        QVERIFY2(ldap.add(QStringLiteral("dn: uid=sidorova,%1\nobjectClass: inetOrgPerson\n"
                                         "uid: sidorova\nsn: Сидорова\ncn: Сидорова Анна\n"
                                         "ou: Отдел кадров\n\n"
                                         "dn: uid=orlov,%1\nobjectClass: inetOrgPerson\n"
                                         "uid: orlov\nsn: Орлов\ncn: Орлов Игорь\n\n")
                              .arg(LdapServer::people())),
                 qPrintable(ldap.failure()));
        const QStringList sync{QStringLiteral("ldap-sync"), ldap.url(), QStringLiteral("--base"),
                               LdapServer::people(), QStringLiteral("--into"),
                               syncer.connection()};
        const QString before =
            value(database, QStringLiteral("SELECT count(*) FROM \"RedEzo\""));
        outcome = runTool(sync);
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        QCOMPARE(value(database, QStringLiteral("SELECT count(*) - %1 FROM \"RedEzo\"").arg(before)),
                 QStringLiteral("2"));
        QCOMPARE(value(database, QStringLiteral("SELECT pg_catalog.pg_get_userbyid(relowner) FROM "
                                                "pg_catalog.pg_class WHERE oid = "
                                                "to_regclass('\"RedEzo_ldap\"')")),
                 owner.name());
        // The recipe again, both parts, with the sync's table now in the schema.
        QCOMPARE(run(database, superuserPart), QString());
        QCOMPARE(run(owner.connection(), ownerPart), QString());
        outcome = runTool(sync);
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("без изменений 2")), qPrintable(outcome.out));
    }
    // The owner's pg_dump reads every table of the directory after the sync account wrote to
    // its own: that table is the owner's, so the dump holds the sync's keys.
    void theOwnersDumpHoldsTheSyncsKeys()
    {
        Fixture fx;
        const QString database = fx.createEmpty();
        Role owner(database, QStringLiteral("owner"));
        Role syncer(database, QStringLiteral("sync"));
        QCOMPARE(ownersDirectory(database, owner, syncer, false), QString());
        LdapServer ldap;
        QCOMPARE(startWithStaff(ldap), QString());
        const Outcome synced = runTool(syncInto(ldap, syncer.connection()));
        QVERIFY2(synced.code == int(DataTool::Success), qPrintable(synced.err));
        QCOMPARE(value(database, QStringLiteral("SELECT count(*) FROM \"RedEzo_ldap\"")),
                 QStringLiteral("2"));

        const QString dump = fx.dir() + QStringLiteral("/phones.dump");
        QString output;
        QCOMPARE(runProgram(QStringLiteral("pg_dump"),
                            {QStringLiteral("-Fc"), QStringLiteral("-f"), dump,
                             QStringLiteral("-d"), owner.connection()},
                            &output),
                 0);
        QVERIFY2(output.isEmpty(), qPrintable(output));
        QCOMPARE(runProgram(QStringLiteral("pg_restore"), {QStringLiteral("-l"), dump}, &output),
                 0);
        for (const char *table : {"RedEzo", "RedEzo_ldap", "RedEzo_counts", "RedEzo_version"})
            QVERIFY2(output.contains(QStringLiteral("TABLE DATA public %1 %2")
                                         .arg(QLatin1String(table), owner.name())),
                     qPrintable(output));
    }

    // A directory made before the tool made the sync's table with it gets the table from
    // index, as its owner's whoever runs index, and the sync account fills it with the
    // recipe's rights alone.
    void indexAddsTheSyncsTableAsTheOwners_data()
    {
        QTest::addColumn<bool>("bySuperuser");
        QTest::newRow("run by the owner") << false;
        QTest::newRow("run by a superuser") << true;
    }

    void indexAddsTheSyncsTableAsTheOwners()
    {
        QFETCH(bool, bySuperuser);
        Fixture fx;
        const QString database = fx.createEmpty();
        Role owner(database, QStringLiteral("owner"));
        Role syncer(database, QStringLiteral("sync"));
        QCOMPARE(ownersDirectory(database, owner, syncer, true), QString());
        QCOMPARE(syncTableOwner(database), QString());

        const Outcome indexed =
            runTool({QStringLiteral("index"), bySuperuser ? database : owner.connection()});
        QVERIFY2(indexed.code == int(DataTool::Success), qPrintable(indexed.err));
        QVERIFY2(indexed.out.contains(QStringLiteral("добавлена служебная таблица «RedEzo_ldap»")),
                 qPrintable(indexed.out));
        QCOMPARE(syncTableOwner(database), owner.name());
        const Outcome again = runTool({QStringLiteral("index"), owner.connection()});
        QVERIFY2(again.code == int(DataTool::Success), qPrintable(again.err));
        QVERIFY2(again.out.contains(QStringLiteral("уже есть все индексы")), qPrintable(again.out));

        QCOMPARE(run(owner.connection(), QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON "
                                                        "\"RedEzo_ldap\" TO %1")
                                             .arg(syncer.name())),
                 QString());
        LdapServer ldap;
        QCOMPARE(startWithStaff(ldap), QString());
        const Outcome synced = runTool(syncInto(ldap, syncer.connection()));
        QVERIFY2(synced.code == int(DataTool::Success), qPrintable(synced.err));
        QCOMPARE(value(database, QStringLiteral("SELECT count(*) FROM \"RedEzo_ldap\"")),
                 QStringLiteral("2"));
        QCOMPARE(syncTableOwner(database), owner.name());
    }

    // A sync into such a directory, run as an account that cannot make the table for its
    // owner, says so in Russian and names the command that adds it; nothing is written, and
    // no table of the sync account's is left behind.
    void aSyncThatCannotMakeItsTableNamesIndex_data()
    {
        QTest::addColumn<bool>("mayCreate");
        QTest::newRow("no right to create in the schema") << false;
        QTest::newRow("may create, but is not the owner") << true;
    }

    void aSyncThatCannotMakeItsTableNamesIndex()
    {
        QFETCH(bool, mayCreate);
        Fixture fx;
        const QString database = fx.createEmpty();
        Role owner(database, QStringLiteral("owner"));
        Role syncer(database, QStringLiteral("sync"));
        QCOMPARE(ownersDirectory(database, owner, syncer, true), QString());
        if (mayCreate)
            QCOMPARE(run(database, QStringLiteral("GRANT CREATE ON SCHEMA public TO %1")
                                       .arg(syncer.name())),
                     QString());
        const QString table = QStringLiteral("SELECT count(*), max(\"ID\"), "
                                             "string_agg(\"FIO\", ',' ORDER BY \"ID\") FROM "
                                             "\"RedEzo\"");
        const QString rowsBefore = value(database, table);
        const QString counterBefore =
            value(database, QStringLiteral("SELECT version FROM \"RedEzo_version\""));
        QVERIFY(!counterBefore.isEmpty());

        LdapServer ldap;
        QCOMPARE(startWithStaff(ldap), QString());
        const Outcome refused = runTool(syncInto(ldap, syncer.connection()));
        QCOMPARE(refused.code, int(DataTool::Failure));
        QVERIFY2(refused.err.contains(QStringLiteral("нет таблицы синхронизации")),
                 qPrintable(refused.err));
        QVERIFY2(refused.err.contains(QStringLiteral("«kelvo-data index»")),
                 qPrintable(refused.err));
        QCOMPARE(value(database, table), rowsBefore);
        QCOMPARE(value(database, QStringLiteral("SELECT version FROM \"RedEzo_version\"")),
                 counterBefore);
        QCOMPARE(syncTableOwner(database), QString());
    }
};

QTEST_GUILESS_MAIN(HostileObjects)
#include "tst_hostileobjects.moc"
