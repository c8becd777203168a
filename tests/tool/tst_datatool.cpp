/*
 * Runs the data tool's commands against scratch directories and checks the exit code, the messages
 * and what is left on disk or in the database. A test usually builds its input with Fixture,
 * enters the scratch folder through WorkingDirectory, calls runTool and reads the stored rows back
 * by another route; where a separate process matters, QProcess starts the program itself.
 * Functions ending in _data fill a table, and Qt Test runs the function of the same name once per
 * row. The same tests serve two engines: Fixture::onServer() decides whether a directory argument
 * is an SQLite file or a PostgreSQL connection string, and helpers at the top hide that difference
 * in SQL and in wording. Input has to be complete before the tool runs, because many checks
 * compare the folder before and after.
 */
#include "EnvironmentValue.h"
#include "FileBytes.h"
#include "Fixture.h"
#include "ParadoxFixture.h"
#include "RowCheck.h"
#include "ServerAccount.h"
#include "SmallDisk.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "cli/ToolCommand.h"
#include "common/DirectoryTarget.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "postgres/PgStatements.h"
#include "sqlite/SqliteFile.h"
#include "sqlite/SqliteSql.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageReads.h"
#include "storage/StorageSchema.h"
#include "storage/StorageSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTextStream>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

namespace {

// The searchable columns in the search window's order.
std::vector<int> allSearchColumns()
{
    // Plain int elements let the result be compared directly with what the storage reports from
    // indexedColumns(). The comparison is by position too, so the order of
    // SearchCriteria::columns() is part of what the tests expect.
    std::vector<int> columns;
    for (const SubscriberRecord::Column column : SearchCriteria::columns())
        columns.push_back(column);
    return columns;
}

// The searchable columns that lead a usable index, as the engine finds them.
std::vector<int> indexedColumns(const QString &directory)
{
    // Opens the directory anew and only for reading, after the command has ended, so the answer
    // comes from what was stored and not from anything the tool still held in memory.
    const auto storage = StorageFactory::create(DirectoryLocation::fromArgument(directory));
    storage->session().open(StorageSession::Access::ReadOnly);
    return storage->reads().indexedColumns();
}

// How many indexes the table has, whatever they serve.
int indexCount(const QString &directory)
{
    // The unquoted name inside the regclass text is folded to lower case by PostgreSQL, as it is
    // in a CREATE TABLE without quotes, while sqlite_master is compared with the spelling RedEzo.
    // The counts take in any index a key brought along, so callers compare a count with an earlier
    // one and do not expect a fixed number.
    const QString sql = Fixture::onServer()
                            ? QStringLiteral("SELECT count(*) FROM pg_index WHERE indrelid = "
                                             "'RedEzo'::regclass")
                            : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                             "'index' AND tbl_name = 'RedEzo'");
    // value(0) on an empty list gives an empty string, and toInt() turns that into 0, so a query
    // that returned nothing reads as no indexes instead of stopping the test.
    return Fixture::select(directory, sql).value(0).value(0).toInt();
}

// How the tool's messages name a directory given as that argument: a file by its path in
// quotes, a server by its database and its host, quoted each on its own, after "в". A template
// writes {NAME} for where the directory named NAME goes, and [words ] for words said of a
// server alone.
QString expectedText(QString text, const QMap<QString, QString> &directories)
{
    // Matches one bracketed group and captures its inside. With "[справочника ]{FULL}", the server
    // run keeps "справочника {FULL}" and the file run keeps "{FULL}" alone.
    static const QRegularExpression serverWords(QStringLiteral("\\[([^\\]]*)\\]"));
    // The brackets are resolved before the names go in, so square brackets within a directory's
    // own name could not be mistaken for server words.
    text.replace(serverWords, Fixture::onServer() ? QStringLiteral("\\1") : QString());
    for (auto it = directories.begin(); it != directories.end(); ++it) {
        // Starts with the form for a file, the whole argument in quotes; the server branch below
        // replaces it.
        QString place = QStringLiteral("«%1»").arg(it.value());
        if (Fixture::onServer()) {
            // Takes everything after the first "=", so "dbname=phones" gives "phones". This works
            // only for an argument with that single keyword: with a second one, its text would
            // become part of the expected database name.
            const QString database = it.value().section(QLatin1Char('='), 1);
            // PGHOST and PGPORT are the variables libpq itself reads, so the expected wording
            // follows the environment the connection is made with. Without PGHOST the text expects
            // localhost; without PGPORT no port is shown, and with PGPORT=5433 the host becomes
            // "localhost:5433".
            const QString host = qEnvironmentVariable("PGHOST", QStringLiteral("localhost"));
            const QString port = qEnvironmentVariable("PGPORT");
            // The three values go in through one arg() call, which fills all places in a single
            // pass, so a percent sign in a name is not taken for another place.
            place = QStringLiteral("в базе данных «%1» на сервере «%2%3»")
                        .arg(database, host, port.isEmpty() ? QString() : QLatin1Char(':') + port);
        }
        // Builds the placeholder from the map's key, so the key NEW replaces every {NEW} in the
        // text. A placeholder whose key is absent from the map stays as written and makes the
        // later comparison fail visibly.
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), place);
    }
    return text;
}

// Whether a text puts quotes inside quotes («…«…»…»).
bool nestsQuotes(const QString &text)
{
    // Counts the quotes that are open. For «a «b»» the depth goes 1, 2 and the answer is true at
    // once; for «a» в «b» it goes 1, 0, 1, 0 and the answer is false, since quotes side by side
    // are allowed.
    int depth = 0;
    for (const QChar ch : text) {
        if (ch == u'«' && ++depth > 1)
            return true;
        if (ch == u'»')
            --depth;
    }
    return false;
}

} // namespace

// The class has no fields and no init or cleanup functions: each test makes its own Fixture, so
// tests can run alone or in another order. Qt Test finds the tests through the private slots, so a
// function moved out of that section would no longer run.
class TestDataTool final : public QObject
{
    Q_OBJECT

private slots:
    // The last row leaves out the CSV file that import needs. Help must therefore win over the
    // check of the arguments, or this line would end as a usage error.
    void helpExplainsEveryCommand_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")};
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")};
        QTest::newRow("help") << QStringList{QStringLiteral("help")};
        QTest::newRow("a command's --help")
            << QStringList{QStringLiteral("import"), QStringLiteral("--help")};
    }

    void helpExplainsEveryCommand()
    {
        // Help that was asked for is a success and goes to the output stream, with nothing on the
        // error stream. This is the opposite of a wrong command line, which leaves the output
        // empty.
        QFETCH(QStringList, arguments);
        const Outcome outcome = runTool(arguments);
        QCOMPARE(outcome.code, int(DataTool::Success));
        QVERIFY(outcome.err.isEmpty());
        // The pieces are looked for one at a time, and the missing one becomes the failure's
        // message. They are fixed words of the help, so changing a command's arguments or options
        // means changing this list too.
        for (const char *line :
             {"create [ФАЙЛ]", "import ФАЙЛ.csv [--into ФАЙЛ] [--encoding cp1251]",
              "export ФАЙЛ.csv [--from ФАЙЛ]",
              "import-paradox ТАБЛИЦА.db [--into ФАЙЛ] [--encoding cp1251|cp866]", "demo N [ФАЙЛ]",
              "copy ОТКУДА КУДА", "строку подключения", "Переносит таблицу Paradox RedEzo"})
            QVERIFY2(outcome.out.contains(QString::fromUtf8(line)), line);
        // Compared with the text that SubscriberRecord builds, so the help must follow the
        // record's columns when those change.
        QVERIFY(outcome.out.contains(SubscriberRecord::columnList()));
    }

    // A command is one entry of the table: the parser, the help and the dispatch all take it
    // from there, with nothing else to change.
    void aCommandComesFromOneTableEntry()
    {
        // Records what the command received. The lambda captures it by reference, so it is
        // declared before the command and outlives the tool that holds the lambda.
        QStringList seen;
        // One entry with an option that takes a value, one to two arguments and help of two lines,
        // enough to reach the parser, the argument limits, the help and the dispatch in turn.
        const ToolCommand probe{
            .name = QStringLiteral("probe"),
            .arguments = QStringLiteral("ЧТО [ЕЩЁ]"),
            .options = {{QStringLiteral("depth"), QStringLiteral("N")}},
            .minArguments = 1,
            .maxArguments = 2,
            .wrongArguments = QStringLiteral("команде probe нужно одно или два слова"),
            .help = QStringLiteral("Пробует таблицу команд.\nВторая строка справки."),
            .run = [&seen](CommandContext &tool, const ToolCall &call) {
                seen = call.arguments;
                // The fallback "-" is what would appear in the list if the parser lost the option,
                // so the expected "3" proves that the value arrived.
                seen << call.option(QStringLiteral("depth"), QStringLiteral("-"));
                tool.say(QStringLiteral("сделано"));
                return int(DataTool::Success);
            }};
        // The tool writes through text streams into these two strings, which is why they are
        // emptied between runs: what is found afterwards then belongs to the latest run alone.
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // The third argument is the table of commands. With probe as its sole entry, the built-in
        // commands are unknown to this tool, which the checks below on "import" rely on.
        DataTool tool(outStream, errStream, {probe});

        // The option stands between the two arguments and uses the "=" spelling. The arguments are
        // still gathered in their order, so the command sees a, b and then the option's value 3.
        QCOMPARE(tool.run({QStringLiteral("probe"), QStringLiteral("a"),
                           QStringLiteral("--depth=3"), QStringLiteral("b")}),
                 int(DataTool::Success));
        QCOMPARE(seen,
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("3")}));
        QCOMPARE(out, QStringLiteral("сделано\n"));

        out.clear();
        QCOMPARE(tool.run({QStringLiteral("--help")}), int(DataTool::Success));
        QVERIFY2(out.contains(QStringLiteral("  probe ЧТО [ЕЩЁ] [--depth N]\n"
                                             "      Пробует таблицу команд.\n"
                                             "      Вторая строка справки.\n")),
                 qPrintable(out));
        // The help is made from the given table alone, so a command that is not in it must not be
        // mentioned.
        QVERIFY(!out.contains(QStringLiteral("import")));

        // Emptied here so that the check after the loop means something: if any of the wrong lines
        // reached the command's function, the list would be filled again.
        seen.clear();
        // With limits of 1 and 2, no argument falls below and three go above, and both give the
        // entry's own wrongArguments text. The other two cases are an option the entry does not
        // list and a command the table does not hold.
        const struct
        {
            QStringList arguments;
            const char *error;
        } wrong[] = {
            {{QStringLiteral("probe")}, "команде probe нужно одно или два слова"},
            {{QStringLiteral("probe"), QStringLiteral("a"), QStringLiteral("b"),
              QStringLiteral("c")},
             "команде probe нужно одно или два слова"},
            {{QStringLiteral("probe"), QStringLiteral("a"), QStringLiteral("--into"),
              QStringLiteral("x")},
             "у команды probe нет ключа --into"},
            {{QStringLiteral("import"), QStringLiteral("a.csv")}, "неизвестная команда «import»"},
        };
        for (const auto &w : wrong) {
            err.clear();
            QCOMPARE(tool.run(w.arguments), int(DataTool::Usage));
            QVERIFY2(err.contains(QString::fromUtf8(w.error)), qPrintable(err));
        }
        // Still empty after four refused lines, which shows that the checks come before the
        // command's function is called, not after it has begun its work.
        QVERIFY(seen.isEmpty());
    }

    void refusesWrongCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        // The literals may hold Cyrillic, such as the word given to demo, so they are converted as
        // UTF-8 explicitly.
        const auto args = [](std::initializer_list<const char *> list) {
            QStringList result;
            for (const char *a : list)
                result << QString::fromUtf8(a);
            return result;
        };
        QTest::newRow("nothing") << QStringList{} << "не указана команда";
        QTest::newRow("unknown command") << args({"merge"}) << "неизвестная команда «merge»";
        QTest::newRow("import without a file") << args({"import"}) << "один файл CSV";
        QTest::newRow("export with two files")
            << args({"export", "a.csv", "b.csv"}) << "один файл CSV";
        QTest::newRow("option of another command")
            << args({"import", "a.csv", "--from", "x.db"}) << "нет ключа --from";
        QTest::newRow("option without a value")
            << args({"import", "a.csv", "--into"}) << "после --into нужно значение";
        // Uses both spellings of the option, "--into=a.db" and "--into b.db". The parser has to
        // see them as the same option, or the second would quietly replace the first.
        QTest::newRow("option twice")
            << args({"import", "a.csv", "--into=a.db", "--into", "b.db"}) << "указан дважды";
        QTest::newRow("unknown encoding") << args({"import", "a.csv", "--encoding", "koi8-r"})
                                          << "неизвестная кодировка «koi8-r»";
        // UTF-8 is a known encoding word but not one for this command, so the message has to name
        // the two that it does take.
        QTest::newRow("UTF-8 for a Paradox table")
            << args({"import-paradox", "table.db", "--encoding", "utf-8"}) << "cp1251 и cp866";
        QTest::newRow("create with two files")
            << args({"create", "a.db", "b.db"}) << "не более чем один файл";
        QTest::newRow("demo without a count") << args({"demo"}) << "число абонентов";
        QTest::newRow("demo with a word") << args({"demo", "много"}) << "«много»";
        // A minus sign in front could be read as an option or as a number. Whichever way it is
        // read, the message must quote the word as the user typed it.
        QTest::newRow("demo with a negative count") << args({"demo", "-5"}) << "«-5»";
        QTest::newRow("copy without a target") << args({"copy", "a.db"}) << "откуда и куда";
        // The counterpart of an option without a value: a switch that is given one with "=" is
        // refused and not taken as merely switched on.
        QTest::newRow("a switch with a value")
            << args({"export", "a.csv", "--safe-for-spreadsheets=yes"}) << "пишется без значения";
    }

    void refusesWrongCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        Fixture fx;
        // Relative names such as a.db land in the scratch folder, where the last check can see
        // them. The object is declared after the fixture and therefore destroyed before it, so the
        // folder is left before its owner goes away.
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool(arguments);
        QCOMPARE(outcome.code, int(DataTool::Usage));
        QVERIFY2(outcome.err.contains(expected), qPrintable(outcome.err));
        // A usage error points the user to the help on the error stream, and the output stream
        // stays empty so that a script reading it gets no stray text.
        QVERIFY(outcome.err.contains(QStringLiteral("--help")));
        QVERIFY(outcome.out.isEmpty());
        QVERIFY(QDir(fx.dir()).isEmpty()); // nothing made
    }

    void worksInTheWorkingDirectoryByDefault()
    {
        // The commands below name no directory, so the tool must find SubscriberRecord::fileName()
        // in the current folder. The steps build on one another: import needs the file that create
        // made, and export needs the rows that import added.
        Fixture fx;
        WorkingDirectory cwd(fx.dir());
        const QString file = SubscriberRecord::fileName();

        Outcome outcome = runTool({QStringLiteral("create")});
        QCOMPARE(outcome.code, int(DataTool::Success));
        QVERIFY2(outcome.out.contains(file), qPrintable(outcome.out));
        QCOMPARE(Fixture::rows(fx.path()).size(), 0);

        // The second subscriber ends with an empty phone field. The expected row leaves the phone
        // out, just like a column that the CSV file does not have.
        writeFile(fx.path(QStringLiteral("staff.csv")),
                  "FIO,SITYTEL\r\nИванов И.И.,\"(495) 111-22-33\"\r\nПетров П.П.,\r\n");
        outcome = runTool({QStringLiteral("import"), QStringLiteral("staff.csv")});
        QCOMPARE(outcome.code, int(DataTool::Success));
        // The colon and the full stop belong to the check: ": 2." is not found in ": 12.", while a
        // bare 2 would be.
        QVERIFY2(outcome.out.contains(QStringLiteral(": 2.")), qPrintable(outcome.out));
        COMPARE_ROWS(Fixture::rows(fx.path()),
                     (QList<FixtureRow>{Fixture::row({nullptr, nullptr, nullptr, "Иванов И.И.",
                                                      "(495) 111-22-33"}),
                                        Fixture::row({nullptr, nullptr, nullptr, "Петров П.П."})}));

        outcome = runTool({QStringLiteral("export"), QStringLiteral("back.csv")});
        QCOMPARE(outcome.code, int(DataTool::Success));
        QVERIFY(readFile(fx.path(QStringLiteral("back.csv"))).contains("Иванов И.И."));

        // demo refuses a directory that already exists, so the file from the steps above has to go
        // first. The same holds for import-paradox further down.
        QFile::remove(fx.path());
        outcome = runTool({QStringLiteral("demo"), QStringLiteral("40")});
        QCOMPARE(outcome.code, int(DataTool::Success));
        QVERIFY2(outcome.out.contains(QStringLiteral("40")), qPrintable(outcome.out));
        // Reads the file through the data set class and not through the fixture. It is closed
        // before the file is removed for the next step.
        TableDataset table;
        table.open(); // Redezo.db in the working directory, as the program reads it
        QCOMPARE(table.recordCount(), 40);
        table.close();

        QFile::remove(fx.path());
        // Written in code page 866 while the command gets no --encoding, so the tool has to settle
        // the encoding by itself and say which one it took. The Cyrillic row compared afterwards
        // shows that the choice was right.
        ParadoxFixture::write(fx.path(QStringLiteral("Paradox.db")),
                              {Fixture::row({"Омск", nullptr, nullptr, "Щукин Щ.Щ."})}, 866);
        outcome = runTool({QStringLiteral("import-paradox"), QStringLiteral("Paradox.db")});
        QCOMPARE(outcome.code, int(DataTool::Success));
        QVERIFY2(outcome.out.contains(QStringLiteral("cp866")), qPrintable(outcome.out));
        COMPARE_ROWS(Fixture::rows(fx.path()),
                     QList<FixtureRow>{Fixture::row({"Омск", nullptr, nullptr, "Щукин Щ.Щ."})});
    }

    // "--" ends the options: it names no file, and what follows it is a name as it stands.
    void doubleDashEndsTheOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("made");
        QTest::newRow("nothing after it")
            << QStringList{QStringLiteral("create"), QStringLiteral("--")}
            << SubscriberRecord::fileName();
        QTest::newRow("a name with dashes")
            << QStringList{QStringLiteral("create"), QStringLiteral("--"), QStringLiteral("--x.db")}
            << QStringLiteral("--x.db");
        // Without "--" this line would print the help. After it the same word is a file name, and
        // demo makes a directory called --help.
        QTest::newRow("a name like the help")
            << QStringList{QStringLiteral("demo"), QStringLiteral("3"), QStringLiteral("--"),
                           QStringLiteral("--help")}
            << QStringLiteral("--help");
        // "--" does not cancel what came before: --into keeps its value in.db, and the CSV file is
        // the one whose name begins with dashes.
        QTest::newRow("an option before it")
            << QStringList{QStringLiteral("import"), QStringLiteral("--into"),
                           QStringLiteral("in.db"), QStringLiteral("--"),
                           QStringLiteral("--staff.csv")}
            << QStringLiteral("in.db");
    }

    void doubleDashEndsTheOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, made);
        Fixture fx;
        WorkingDirectory cwd(fx.dir());
        // Only the import row reads this file; the other rows run with it lying beside them
        // unused.
        writeFile(fx.path(QStringLiteral("--staff.csv")), "FIO\r\nИванов И.И.\r\n");
        const Outcome outcome = runTool(arguments);
        QVERIFY2(outcome.code == int(DataTool::Success), qPrintable(outcome.err));
        QVERIFY(!QFile::exists(fx.path(QStringLiteral("--"))));
        QVERIFY(QFile::exists(fx.path(made)));
        // A file of the right name is not enough: the integrity check shows that it is a whole
        // SQLite database.
        QVERIFY(Fixture::integrity(fx.path(made)) == QLatin1String("ok"));
    }

    // Each bad input fails with a message that says what is wrong, exit status 1, and leaves
    // the files as they were.
    void explainsEachFailure_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        const auto args = [](std::initializer_list<const char *> list) {
            QStringList result;
            for (const char *a : list)
                result << QString::fromUtf8(a);
            return result;
        };
        // The folder holds: directory.db (one row), staff.csv, bad.csv (fault on line 3),
        // notes.db (text), other.db (another table), narrow.db (RedEzo of three columns),
        // paradox.db (Paradox), readonly.db (write-protected) and locked/ (write-protected).
        QTest::newRow("missing CSV") << args({"import", "none.csv", "--into", "directory.db"})
                                     << "Файл «none.csv» не найден";
        // The output file comes first in the command line, but the message must be about the
        // directory that is missing, and out.csv must not be left behind; the comparison of the
        // folder catches that.
        QTest::newRow("missing directory")
            << args({"export", "out.csv", "--from", "none.db"}) << "Файл «none.db» не найден";
        QTest::newRow("missing Paradox table")
            << args({"import-paradox", "none.db", "--into", "new.db"})
            << "Файл «none.db» не найден";
        QTest::newRow("not a database")
            << args({"import", "staff.csv", "--into", "notes.db"}) << "file is not a database";
        // Told by the opening, not as a write that failed.
        QTest::newRow("not a database, as the opening tells it")
            << args({"import", "staff.csv", "--into", "notes.db"})
            << "kelvo-data: notes.db: file is not a database";
        // The source exists and can be read, yet its content is no Paradox table. The target
        // new.db must not appear, although it is named in the command.
        QTest::newRow("not a Paradox table")
            << args({"import-paradox", "notes.db", "--into", "new.db"}) << "не таблица Paradox";
        QTest::newRow("wrong table")
            << args({"export", "out.csv", "--from", "other.db"}) << "нет таблицы RedEzo";
        QTest::newRow("wrong columns")
            << args({"import", "staff.csv", "--into", "narrow.db"}) << "должна иметь столбцы";
        // A wrong kind of file with a known remedy: the message has to mention the command that
        // does take a Paradox table.
        QTest::newRow("Paradox table as directory")
            << args({"import", "staff.csv", "--into", "paradox.db"}) << "import-paradox";
        QTest::newRow("bad CSV") << args({"import", "bad.csv", "--into", "directory.db"})
                                 << "«bad.csv», строка 3: полей 1, а в заголовке столбцов 2";
        QTest::newRow("existing file for create")
            << args({"create", "directory.db"}) << "уже существует";
        QTest::newRow("existing file for demo")
            << args({"demo", "5", "directory.db"}) << "уже существует";
        QTest::newRow("existing file for export")
            << args({"export", "staff.csv", "--from", "directory.db"}) << "уже существует";
        QTest::newRow("existing file for import-paradox")
            << args({"import-paradox", "paradox.db", "--into", "directory.db"}) << "уже существует";
        // An empty expected text is contained in any message, so this row checks only the exit
        // code, the program's prefix and the unchanged files. The wording is left to whatever the
        // engine says about a file it may not write.
        QTest::newRow("write-protected directory")
            << args({"import", "staff.csv", "--into", "readonly.db"}) << "";
        QTest::newRow("write-protected folder")
            << args({"create", "locked/Redezo.db"}) << "locked/Redezo.db";
        QTest::newRow("export into a write-protected folder")
            << args({"export", "locked/out.csv", "--from", "directory.db"}) << "locked/out.csv";
        QTest::newRow("copy from a missing directory")
            << args({"copy", "none.db", "new.db"}) << "Файл «none.db» не найден";
        QTest::newRow("copy from a wrong table")
            << args({"copy", "other.db", "new.db"}) << "нет таблицы RedEzo";
        QTest::newRow("copy from a text file")
            << args({"copy", "notes.db", "new.db"}) << "file is not a database";
        // The source is the write-protected file, which a copy only has to read. The refusal must
        // come from the row that the target already holds.
        QTest::newRow("copy into a directory with rows")
            << args({"copy", "readonly.db", "directory.db"}) << "уже есть строки";
        // Another spelling of the same file is the same directory.
        QTest::newRow("copy onto itself")
            << args({"copy", "directory.db", "./directory.db"}) << "нельзя перенести в него же";
        // The target opens as a database but lacks the table. It has to be refused as it stands,
        // not completed with a table of the tool's own.
        QTest::newRow("copy into a wrong table")
            << args({"copy", "directory.db", "other.db"}) << "нет таблицы RedEzo";
        QTest::newRow("copy into a write-protected folder")
            << args({"copy", "directory.db", "locked/Redezo.db"}) << "locked/Redezo.db";
    }

    void explainsEachFailure()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        Fixture fx;
        // All inputs are made for every row of the table, whichever of them the command uses. That
        // lets the final comparison notice a change to a file that the command was never given.
        fx.create({Fixture::row({"Киев"})}, QStringLiteral("directory.db"));
        writeFile(fx.path(QStringLiteral("staff.csv")), "FIO\nИванов\n");
        writeFile(fx.path(QStringLiteral("bad.csv")), "FIO,EMAIL\nИванов,a@b\nПетров\n");
        // Long enough to be read as a database header but without the mark an SQLite file begins
        // with, so the engine itself gives the answer that the rows expect.
        writeFile(fx.path(QStringLiteral("notes.db")), QByteArray(4096, 'n'));
        Fixture::exec(fx.path(QStringLiteral("other.db")),
                      QStringLiteral("CREATE TABLE Staff (FIO TEXT)"));
        Fixture::exec(fx.path(QStringLiteral("narrow.db")),
                      QStringLiteral("CREATE TABLE RedEzo (SITY TEXT, VIDDIL TEXT, FIO TEXT)"));
        ParadoxFixture::write(fx.path(QStringLiteral("paradox.db")), {Fixture::row({"Киев"})},
                              1251);
        fx.create({Fixture::row({"Киев"})}, QStringLiteral("readonly.db"));
        QVERIFY(QDir(fx.dir()).mkdir(QStringLiteral("locked")));
        // Protection is applied last, once the files are in place. The result says whether it took
        // effect, because some accounts can write in spite of the permission bits.
        const bool readOnly = fx.protect(fx.path(QStringLiteral("readonly.db")));
        const bool locked = fx.protect(fx.path(QStringLiteral("locked")));
        // Skips by the row's name, so the words "write-protected" in a row's tag decide something:
        // a new row that depends on protection needs them, and renaming an old one would lose the
        // skip. The other rows still run where protection does not work.
        if (QByteArray(QTest::currentDataTag()).contains("write-protected") &&
            !(readOnly && locked))
            QSKIP("cannot write-protect files here");

        QDir dir(fx.dir());
        // Maps file names to whole contents. A QMap is ordered by name, so the comparison does not
        // depend on the order in which the folder is listed.
        QMap<QString, QByteArray> before;
        for (const QString &name : dir.entryList(QDir::Files))
            before.insert(name, readFile(fx.path(name)));

        // Entered after the files are made, so that the commands and the expected messages can
        // both use bare names such as none.csv.
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool(arguments);
        QCOMPARE(outcome.code, int(DataTool::Failure));
        QVERIFY2(outcome.err.startsWith(QStringLiteral("kelvo-data: ")), qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(expected), qPrintable(outcome.err));
        QVERIFY(outcome.out.isEmpty());

        QMap<QString, QByteArray> after;
        for (const QString &name : dir.entryList(QDir::Files))
            after.insert(name, readFile(fx.path(name)));
        // The names are compared first because QCOMPARE can show a stray or missing file by name;
        // the contents are then compared as a whole.
        QCOMPARE(after.keys(), before.keys());
        QVERIFY(after == before);
        // The listing above takes files only, so the protected folder needs its own look: a failed
        // create, copy or export must not have left anything in it.
        QVERIFY(QDir(fx.path(QStringLiteral("locked"))).isEmpty());
    }

    // Each command says what it did, naming the directories so that quotes never nest: a file
    // by its path, a server by its database and its host.
    void saysWhatItDidWithoutNestedQuotes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        const auto args = [](std::initializer_list<const char *> list) {
            QStringList result;
            for (const char *a : list)
                result << QString::fromUtf8(a);
            return result;
        };
        // The column is declared as int and Qt Test checks the exact type of what is streamed into
        // it, so the enum values are put into int variables first.
        const int done = DataTool::Success;
        const int failed = DataTool::Failure;
        // {NEW} appears both in the arguments and in the expected sentence. The test puts the real
        // argument into the first and the engine's way of naming it into the second.
        QTest::newRow("create") << args({"create", "{NEW}"}) << done
                                << "Создан пустой справочник {NEW}.";
        QTest::newRow("import into a new directory")
            << args({"import", "staff.csv", "--into", "{NEW}"}) << done
            << "Добавлено абонентов из «staff.csv» в новый справочник {NEW}: 1.";
        QTest::newRow("import into a directory")
            << args({"import", "staff.csv", "--into", "{FULL}"}) << done
            << "Добавлено абонентов из «staff.csv» в [справочник ]{FULL}: 1.";
        QTest::newRow("export") << args({"export", "out.csv", "--from", "{FULL}"}) << done
                                << "Выгружено абонентов из [справочника ]{FULL} в «out.csv»: 1.";
        // Names are put into the sentence as they are, whatever they hold.
        QTest::newRow("import from a name with percent signs")
            << args({"import", "50% %1 %2.csv", "--into", "{NEW}"}) << done
            << "Добавлено абонентов из «50% %1 %2.csv» в новый справочник {NEW}: 1.";
        // If a sentence were filled by one arg() after another, a %1 or %3 inside the file's name
        // would swallow the next value. The name carries such marks so that this would show.
        QTest::newRow("export to a name with percent signs")
            << args({"export", "вывод %1 %3.csv", "--from", "{FULL}"}) << done
            << "Выгружено абонентов из [справочника ]{FULL} в «вывод %1 %3.csv»: 1.";
        QTest::newRow("demo") << args({"demo", "5", "{NEW}"}) << done
                              << "Создан демонстрационный справочник {NEW}, абонентов: 5.";
        QTest::newRow("copy") << args({"copy", "{FULL}", "{NEW}"}) << done
                              << "Перенесено абонентов из [справочника ]{FULL} в "
                                 "[справочник ]{NEW}: 1.";
        // The one refusal in this table: its text is read from the error stream and begins with
        // the program's name, unlike the reports of success.
        QTest::newRow("copy refused")
            << args({"copy", "{FULL}", "{OTHER}"}) << failed
            << "kelvo-data: В справочнике {OTHER} уже есть строки; переносить можно только в "
               "пустой или новый справочник";
    }

    void saysWhatItDidWithoutNestedQuotes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, expected);
        Fixture fx;
        // Both CSV files hold a single subscriber under the header, hence the count 1 in the
        // sentences about importing.
        writeFile(fx.path(QStringLiteral("staff.csv")), "FIO\nИванов\n");
        writeFile(fx.path(QStringLiteral("50% %1 %2.csv")), "FIO\nИванов\n");
        // NEW is a place where no directory exists yet, while FULL and OTHER hold one row each. On
        // the server run the values are connection strings, so no row of the table may spell a
        // path out.
        const QMap<QString, QString> directories{
            {QStringLiteral("NEW"), fx.createEmpty(QStringLiteral("new.db"))},
            {QStringLiteral("FULL"),
             fx.create({Fixture::row({"Киев"})}, QStringLiteral("full.db"))},
            {QStringLiteral("OTHER"),
             fx.create({Fixture::row({"Омск"})}, QStringLiteral("other.db"))}};
        // Replaces an argument only when it is the placeholder and nothing else. The loop changes
        // the local copy that QFETCH made, so the row in the table keeps its placeholders.
        for (QString &argument : arguments)
            for (auto it = directories.begin(); it != directories.end(); ++it)
                if (argument == QLatin1Char('{') + it.key() + QLatin1Char('}'))
                    argument = it.value();
        WorkingDirectory cwd(fx.dir());

        const Outcome outcome = runTool(arguments);
        QVERIFY2(outcome.code == code, qPrintable(outcome.err));
        // Reports of success and of failure go to different streams, so the exit code picks the
        // one to read. Only the line end is trimmed away; since the whole text is compared, any
        // extra line would fail the test.
        const QString said = (code == DataTool::Success ? outcome.out : outcome.err).trimmed();
        QCOMPARE(said, expectedText(expected, directories));
        QVERIFY2(!nestsQuotes(said), qPrintable(said));
    }

    // A whole directory moves with every value as it was (blank and empty text told apart,
    // the widest values, the order), into a new directory or an empty one, and the source
    // stays as it was.
    void copiesAWholeDirectory_data()
    {
        QTest::addColumn<QList<FixtureRow>>("rows");
        QTest::addColumn<bool>("targetExists");
        // Cut down below to the width of column 3, which gives the longest full name the record
        // allows. A two-byte letter is used, so a width counted in UTF-8 bytes would cut the name
        // short.
        const QString wide(100, QChar(u'Щ'));
        // The first row has an empty text next to a null, which must not become the same thing. It
        // also equals the last row, so a copy that dropped duplicates would give three rows for
        // four; the third row holds a quote, a comma and a line break in one value.
        const QList<FixtureRow> rows{
            Fixture::row({"Киев", "", nullptr, "Иванов И.И.", "(044) 111-22-33"}),
            Fixture::row({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
            FixtureRow{QStringLiteral("Омск"), QString(), QString(),
                       wide.left(SubscriberRecord::width(3)), QString(), QString(), QString(),
                       QStringLiteral("a\"b,c\nd")},
            Fixture::row({"Киев", "", nullptr, "Иванов И.И.", "(044) 111-22-33"})};
        QTest::newRow("rows into a new directory") << rows << false;
        QTest::newRow("rows into an empty directory") << rows << true;
        QTest::newRow("no rows into a new directory") << QList<FixtureRow>{} << false;
    }

    void copiesAWholeDirectory()
    {
        QFETCH(QList<FixtureRow>, rows);
        QFETCH(bool, targetExists);
        Fixture fx;
        // On the server run this goes server to file, then file to server.
        const QString source = fx.create(rows, QStringLiteral("source.db"));
        const QString file = fx.path(QStringLiteral("file.db"));
        // An empty directory that exists and a name with nothing behind it are both accepted as
        // targets, and both must end with the same rows.
        const QString target = targetExists ? fx.create({}, QStringLiteral("target.db"))
                                            : fx.createEmpty(QStringLiteral("target.db"));
        WorkingDirectory cwd(fx.dir());
        // The second copy reads what the first one wrote, so a value changed on the way into the
        // file would reach the target as well. The rows are compared after each step, which shows
        // in which direction a difference arose.
        for (const auto &[from, to] : {std::pair{source, file}, std::pair{file, target}}) {
            const Outcome outcome = runTool({QStringLiteral("copy"), from, to});
            QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
            QVERIFY2(outcome.out.contains(QStringLiteral(": %1.").arg(rows.size())),
                     qPrintable(outcome.out));
            COMPARE_ROWS(Fixture::rows(to), rows);
        }
        // Checked after both copies: the source has to keep its rows in spite of having been read
        // through the tool.
        COMPARE_ROWS(Fixture::rows(source), rows);

        // Run again, the targets now hold the rows: refused, nothing doubled.
        for (const auto &[from, to] : {std::pair{source, file}, std::pair{file, target}}) {
            const Outcome again = runTool({QStringLiteral("copy"), from, to});
            // With no rows the first copy left its target empty, and an empty directory is a
            // proper target. The second copy therefore succeeds, and the refusal is expected only
            // when there was something to copy.
            if (rows.isEmpty()) {
                QCOMPARE(again.code, int(DataTool::Success));
            } else {
                QCOMPARE(again.code, int(DataTool::Failure));
                QVERIFY2(again.err.contains(QStringLiteral("уже есть строки")),
                         qPrintable(again.err));
            }
            COMPARE_ROWS(Fixture::rows(to), rows);
        }
    }

    // A row's identity may be any signed 64-bit value (on the server one given with
    // OVERRIDING SYSTEM VALUE): the smallest and the largest are exported, copied and written
    // as cards like any other, with a search or without.
    void everyRowIsExportedWhateverItsIdentity_data()
    {
        QTest::addColumn<QList<qint64>>("identities");
        // No value lies below the minimum, so a reader that asks for identities greater than a
        // starting value would miss that row. At the other end, adding one to the maximum does not
        // fit the type. The lists place rows at and beside both ends.
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("the smallest first") << QList<qint64>{min, 1, 2, 3};
        QTest::newRow("the smallest alone") << QList<qint64>{min};
        QTest::newRow("the largest last") << QList<qint64>{1, 2, max};
        QTest::newRow("a run up to the largest") << QList<qint64>{max - 2, max - 1, max};
        // Neighbours of both limits together with -1 and 0, so a change of sign in the middle of a
        // run is covered too. The lists are in ascending order because the expected rows are
        // compared in that order.
        QTest::newRow("both ends") << QList<qint64>{min, min + 1, -1, 0, max - 1, max};
    }

    void everyRowIsExportedWhateverItsIdentity()
    {
        QFETCH(QList<qint64>, identities);
        Fixture fx;
        // Starts with a directory without rows, since the rows need identities chosen here and are
        // inserted one by one below.
        const QString source = fx.createAsTool({}, QStringLiteral("source.db"));
        QStringList names;
        for (const qint64 identity : std::as_const(identities)) {
            // The identity is part of the name, so a row that goes missing from a file can be told
            // from the failure's message.
            const QString name = QStringLiteral("Абонент %1").arg(identity);
            // The first place takes either the server's extra words, with their trailing space, or
            // nothing; they have to stand between the column list and VALUES. The identity and the
            // name are filled in after that.
            Fixture::exec(source,
                          QStringLiteral("INSERT INTO RedEzo (rowid, VIDDIL, FIO) %1"
                                         "VALUES (%2, 'Кадры', '%3')")
                              .arg(Fixture::onServer() ? QStringLiteral("OVERRIDING SYSTEM VALUE ")
                                                       : QString())
                              .arg(identity)
                              .arg(name));
            names << name;
        }
        // The expected rows follow the record's eight columns: the department is the second and
        // the name the fourth, as in the INSERT, and the others are null.
        QList<FixtureRow> rows;
        for (const QString &name : std::as_const(names))
            rows << FixtureRow{QString(), QStringLiteral("Кадры"),
                               QString(), name,
                               QString(), QString(),
                               QString(), QString()};
        COMPARE_ROWS(Fixture::rows(source), rows);
        WorkingDirectory cwd(fx.dir());
        const QString said = QStringLiteral(": %1.").arg(names.size());

        const Outcome exported = runTool({QStringLiteral("export"), QStringLiteral("out.csv"),
                                          QStringLiteral("--from"), source});
        QVERIFY2(exported.code == DataTool::Success, qPrintable(exported.err));
        const QString csv = QString::fromUtf8(readFile(fx.path(QStringLiteral("out.csv"))));
        // The count and the loop check different things: the count finds a row written twice or
        // left out, and the loop finds a name that is wrong while the number is right.
        QCOMPARE(csv.count(QStringLiteral("Абонент ")), names.size());
        for (const QString &name : std::as_const(names))
            QVERIFY2(csv.contains(name), qPrintable(name));

        const QString copy = fx.path(QStringLiteral("copy.db"));
        const Outcome copied = runTool({QStringLiteral("copy"), source, copy});
        QVERIFY2(copied.code == DataTool::Success, qPrintable(copied.err));
        QVERIFY2(copied.out.contains(said), qPrintable(copied.out));
        COMPARE_ROWS(Fixture::rows(copy), rows);

        // Runs the same export without a criterion and with one that fits every row, as all were
        // inserted with the department Кадры. Both must report and write the same number of cards,
        // so a limit lost only in the search would show.
        for (const bool search : {false, true}) {
            const QString vcf = search ? QStringLiteral("found.vcf") : QStringLiteral("all.vcf");
            QStringList arguments{QStringLiteral("vcard"), vcf, QStringLiteral("--from"), source};
            if (search)
                arguments << QStringLiteral("--search") << QStringLiteral("VIDDIL=Кадры");
            const Outcome cards = runTool(arguments);
            QVERIFY2(cards.code == DataTool::Success, qPrintable(cards.err));
            QVERIFY2(cards.out.contains(said), qPrintable(cards.out));
            // A skipped card would be reported with this word. Its absence, together with the
            // count, shows that no row was passed over.
            QVERIFY2(!cards.out.contains(QStringLiteral("Пропущено")), qPrintable(cards.out));
            const QString written = QString::fromUtf8(readFile(fx.path(vcf)));
            for (const QString &name : std::as_const(names))
                QVERIFY2(written.contains(QStringLiteral("FN:") + name), qPrintable(name));
        }
    }

    // Every command that makes a directory makes the search's indexes with its rows: one for
    // each column the search window searches by.
    void everyCommandThatMakesADirectoryIndexesIt_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("create") << QStringLiteral("create");
        QTest::newRow("import") << QStringLiteral("import");
        QTest::newRow("import-paradox") << QStringLiteral("import-paradox");
        QTest::newRow("demo") << QStringLiteral("demo");
        QTest::newRow("copy") << QStringLiteral("copy");
    }

    void everyCommandThatMakesADirectoryIndexesIt()
    {
        QFETCH(QString, command);
        Fixture fx;
        // A target that does not exist yet, so in each case it is the command under test that
        // makes the directory and its indexes.
        const QString target = fx.createEmpty(QStringLiteral("target.db"));
        WorkingDirectory cwd(fx.dir());
        writeFile(fx.path(QStringLiteral("staff.csv")), "FIO,VIDDIL\nКоваль,Склад\n");
        ParadoxFixture::write(fx.path(QStringLiteral("Paradox.db")),
                              {Fixture::row({"Омск", "Склад", nullptr, "Щукин Щ.Щ."})}, 1251);
        // The source for copy is made from the table statement alone, outside the tool. The
        // indexes found on the copy are therefore the command's own work and not carried over.
        const QString source = fx.path(QStringLiteral("source.db"));
        Fixture::exec(source, SubscriberRecord::createTableStatement());
        Fixture::exec(source, QStringLiteral("INSERT INTO RedEzo (FIO) VALUES ('Коваль')"));
        // Each command takes its target in another place: after --into, as the last argument, or,
        // for create in the final branch, as the only one.
        QStringList arguments{command};
        if (command == QLatin1String("import"))
            arguments << QStringLiteral("staff.csv") << QStringLiteral("--into") << target;
        else if (command == QLatin1String("import-paradox"))
            arguments << QStringLiteral("Paradox.db") << QStringLiteral("--into") << target;
        else if (command == QLatin1String("demo"))
            arguments << QStringLiteral("30") << target;
        else if (command == QLatin1String("copy"))
            arguments << source << target;
        else
            arguments << target;
        const Outcome outcome = runTool(arguments);
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        // An exact comparison: a column without an index and a column in the wrong position both
        // fail.
        QCOMPARE(indexedColumns(target), allSearchColumns());
    }

    // index adds the indexes a directory made otherwise lacks, counts an administrator's own
    // index that serves a column, and changes nothing when run again.
    void indexAddsWhatIsMissingOnce()
    {
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "Склад", "инженер", "Коваль"})});
        // An index serves the search by its first column. This one counts for FIO and not for
        // SITY, so one of the seven searched columns is covered and six are left to add.
        Fixture::exec(dir, QStringLiteral("CREATE INDEX mine ON RedEzo (FIO, SITY)"));
        QCOMPARE(indexedColumns(dir), std::vector<int>{SubscriberRecord::Fio});
        // Taken after the administrator's index was made, so the difference later on is the tool's
        // work alone.
        const int before = indexCount(dir);
        WorkingDirectory cwd(fx.dir());
        Outcome outcome = runTool({QStringLiteral("index"), dir});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("добавлены индексы поиска: 6 из 7")),
                 qPrintable(outcome.out));
        QCOMPARE(indexedColumns(dir), allSearchColumns());
        // indexedColumns() would look the same if the tool had added a second index on FIO. Only
        // the count shows that it added 6 and not 7.
        QCOMPARE(indexCount(dir), before + 6);
        // The second run finds all seven columns served. It is still a success, but with another
        // message, and the count has to stay where it was.
        outcome = runTool({QStringLiteral("index"), dir});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("уже есть все индексы поиска")),
                 qPrintable(outcome.out));
        QCOMPARE(indexCount(dir), before + 6);
        QCOMPARE(Fixture::rows(dir),
                 QList<FixtureRow>{Fixture::row({"Киев", "Склад", "инженер", "Коваль"})});
    }

    // An index that cannot be made (its name taken by another table) fails the command, which
    // says why in Russian, naming what holds the name; nothing is added, on the server no
    // half-made index stays, and once the way is clear the next run makes them all.
    void indexThatCannotBeMadeLeavesNothingHalfDone()
    {
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "Склад", "инженер", "Коваль"})});
        // Tables and indexes share one set of names in both engines, so this table stands in the
        // way of the index for POSADA. The quotes keep the capitals on the server, which would
        // otherwise store the name in lower case and leave the index's name free.
        Fixture::exec(dir, QStringLiteral("CREATE TABLE \"RedEzo_POSADA\" (x integer)"));
        WorkingDirectory cwd(fx.dir());
        Outcome outcome = runTool({QStringLiteral("index"), dir});
        QCOMPARE(outcome.code, int(DataTool::Failure));
        QVERIFY2(outcome.err.contains(QStringLiteral("RedEzo_POSADA")), qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(QStringLiteral("уже занято (таблица)")),
                 qPrintable(outcome.err));
        // The engines word this in English with "already", so finding that word would mean that
        // their raw text had slipped through.
        QVERIFY2(!outcome.err.contains(QStringLiteral("already")), qPrintable(outcome.err));
        // Nothing was added for the other columns either, although their index names were free:
        // the command adds all that is missing or nothing.
        QCOMPARE(indexedColumns(dir), std::vector<int>{});
        // PostgreSQL keeps an index marked as not valid when a concurrent build fails. Such an
        // index answers no search but still holds its name, so none may be left in the database.
        if (Fixture::onServer())
            QCOMPARE(Fixture::select(dir, QStringLiteral("SELECT count(*) FROM pg_index WHERE NOT "
                                                         "indisvalid")),
                     QList<QStringList>{{QStringLiteral("0")}});
        Fixture::exec(dir, QStringLiteral("DROP TABLE \"RedEzo_POSADA\""));
        outcome = runTool({QStringLiteral("index"), dir});
        QVERIFY2(outcome.code == DataTool::Success, qPrintable(outcome.err));
        QCOMPARE(indexedColumns(dir), allSearchColumns());
    }

    // The search's statements (the count, and a stretch of identities from a given one on) are
    // answered through the indexes, for each criterion alone and for several together, as the
    // engine's own plan shows.
    void searchesUseTheIndexes_data()
    {
        QTest::addColumn<std::vector<int>>("columns");
        // One row of the table per searchable column, named after the column, so a column added to
        // SearchCriteria is tested without a change here.
        for (const SubscriberRecord::Column column : SearchCriteria::columns())
            QTest::newRow(qPrintable(SubscriberRecord::name(column))) << std::vector<int>{column};
        QTest::newRow("VIDDIL and FIO")
            << std::vector<int>{SubscriberRecord::Viddil, SubscriberRecord::Fio};
        QTest::newRow("all seven") << allSearchColumns();
    }

    void searchesUseTheIndexes()
    {
        QFETCH(std::vector<int>, columns);
        Fixture fx;
        const QString dir = fx.createEmpty();
        WorkingDirectory cwd(fx.dir());
        // The directory is made by the tool itself, so it comes with the search's indexes; 300
        // rows give the engine a real table to plan for.
        const Outcome made = runTool({QStringLiteral("demo"), QStringLiteral("300"), dir});
        QVERIFY2(made.code == DataTool::Success, qPrintable(made.err));
        // The value matters little, since the test looks at how the engine would search and not at
        // what it finds. The SQLite branch does not even bind it.
        std::vector<SearchCondition> conditions;
        for (const int column : columns)
            conditions.push_back({column, QStringLiteral("x")});
        // Each statement with the types and values of its parameters: the conditions' texts,
        // then for the stretch the identity it follows and how many it reads.
        struct Statement
        {
            QString text;
            bool stretch;
        };
        const bool server = Fixture::onServer();
        // Takes the texts from the same builders the storage layer offers for each engine, and
        // marks which of them needs the two extra parameters of the stretch.
        const Statement statements[] = {
            {server ? PgStatements::searchCountStatement(conditions)
                    : SqliteSql::searchCountStatement(conditions),
             false},
            {server ? PgStatements::searchStatement(conditions)
                    : SqliteSql::searchStatement(conditions),
             true},
        };
        for (const Statement &statement : statements) {
            QString plan;
            if (server) {
                // A table this small is read whole when the server may choose; forbidding that
                // shows whether an index can answer the statement at all.
                PGconn *conn = PQconnectdb(dir.toUtf8().constData());
                QCOMPARE(PQstatus(conn), CONNECTION_OK);
                // The setting does not remove sequential scans but makes them look very expensive.
                // If one still appears in the plan, no index could have answered the statement.
                PQclear(PQexec(conn, "SET enable_seqscan = off"));
                QStringList types;
                QStringList values;
                // For VIDDIL and FIO the types become text,text and the values 'x','x'; the
                // stretch then adds two bigint parameters with 100 and 40. The order has to match
                // the numbering of the parameters in the statement.
                for (std::size_t i = 0; i < conditions.size(); ++i) {
                    types << QStringLiteral("text");
                    values << QStringLiteral("'x'");
                }
                if (statement.stretch) {
                    types << QStringLiteral("bigint") << QStringLiteral("bigint");
                    values << QStringLiteral("100") << QStringLiteral("40");
                }
                // Both parts go in through one arg() call, so a percent sign in the statement's
                // text is left alone. The name "search" can be used again for the next statement
                // because each one gets a connection of its own, and prepared names end with the
                // connection.
                const QByteArray prepare = QStringLiteral("PREPARE search(%1) AS %2")
                                               .arg(types.join(QLatin1Char(',')), statement.text)
                                               .toUtf8();
                PGresult *prepared = PQexec(conn, prepare.constData());
                QCOMPARE(PQresultStatus(prepared), PGRES_COMMAND_OK);
                PQclear(prepared);
                PGresult *result = PQexec(conn, QStringLiteral("EXPLAIN EXECUTE search(%1)")
                                                    .arg(values.join(QLatin1Char(',')))
                                                    .toUtf8()
                                                    .constData());
                // EXPLAIN returns the plan as one line per row. They are joined into one text,
                // which is searched below and also printed when a check fails.
                for (int r = 0; r < PQntuples(result); ++r)
                    plan += QString::fromUtf8(PQgetvalue(result, r, 0)) + QLatin1Char('\n');
                PQclear(result);
                PQfinish(conn);
                // The word Index appears in plain, index-only and bitmap index scans, so any of
                // them will do. The next check rules out a plan that uses an index in one part and
                // reads the whole table in another.
                QVERIFY2(plan.contains(QStringLiteral("Index")), qPrintable(plan));
                QVERIFY2(!plan.contains(QStringLiteral("Seq Scan")), qPrintable(plan));
                // The stretch from an identity on starts at it, not at the value's first row.
                if (statement.stretch && columns.size() == 1)
                    QVERIFY2(plan.contains(QStringLiteral("\"ID\" >= ")), qPrintable(plan));
            } else {
                sqlite3 *db = nullptr;
                QCOMPARE(sqlite3_open(dir.toUtf8().constData(), &db), SQLITE_OK);
                sqlite3_stmt *explained = nullptr;
                const QByteArray sql =
                    (QStringLiteral("EXPLAIN QUERY PLAN ") + statement.text).toUtf8();
                // The statement is only explained, so its parameters stay unbound. Preparing it
                // already proves that the text is valid for this table.
                QCOMPARE(sqlite3_prepare_v2(db, sql.constData(), -1, &explained, nullptr),
                         SQLITE_OK);
                while (sqlite3_step(explained) == SQLITE_ROW)
                    plan += QString::fromUtf8(
                                reinterpret_cast<const char *>(sqlite3_column_text(explained, 3))) +
                            QLatin1Char('\n');
                // The statement has to be finalized before the connection is closed, because
                // sqlite3_close() refuses while a statement is still open.
                sqlite3_finalize(explained);
                sqlite3_close(db);
                QVERIFY2(plan.contains(
                             QRegularExpression(QStringLiteral("USING (COVERING )?INDEX RedEzo_"))),
                         qPrintable(plan));
                // A SCAN reads the table from end to end, while a search by index is listed as
                // SEARCH; this must hold for several criteria together as well.
                QVERIFY2(!plan.contains(QStringLiteral("SCAN RedEzo")), qPrintable(plan));
                // SQLite reports a temporary B-tree when it has to sort. Without one, the rows
                // come out of the index in the needed order, so a short stretch does not cost a
                // sort of all matches.
                QVERIFY2(!plan.contains(QStringLiteral("TEMP B-TREE")), qPrintable(plan));
                // Shows that the starting identity is part of the index search itself. Without it,
                // the engine would walk over all earlier matches for each further stretch. Asked
                // only for one criterion, where a single index can settle both conditions.
                if (statement.stretch && columns.size() == 1)
                    QVERIFY2(plan.contains(QStringLiteral("rowid>?")), qPrintable(plan));
            }
        }
    }

    // A directory file from outside may hold values that are no text: bytes that are no UTF-8,
    // a BLOB, a NUL inside a text. A CSV file would hold them as bytes that no import takes
    // back, and the server would get them changed, so export and copy refuse the directory,
    // naming the row by its place in table order (not its rowid) and its full name where that
    // reads, and leave nothing behind: no file, no temporary file, no table, no rows.
    void valuesThatAreNoTextAreRefusedByExportAndCopy_data()
    {
        QTest::addColumn<QString>("update");
        QTest::addColumn<QString>("expected");
        // Rowids 2, 3 and 4 hold places 1, 2 and 3.
        QTest::newRow("bytes that are no UTF-8")
            << QStringLiteral("UPDATE RedEzo SET FIO = CAST(x'D098FFFE20D0' AS TEXT) "
                              "WHERE rowid = 3")
            << QStringLiteral("Строка 2 справочника, столбец FIO: в нём байты, которые не "
                              "являются текстом UTF-8");
        // The damaged column is EMAIL, so the full name can still be read and stands in brackets
        // after the place. In the row above the full name itself is damaged, and the message gives
        // the place alone.
        QTest::newRow("a BLOB, though its bytes are UTF-8")
            << QStringLiteral("UPDATE RedEzo SET EMAIL = x'6140622E7275' WHERE rowid = 4")
            << QStringLiteral("Строка 3 справочника (Вяземский В.В.), столбец EMAIL: в нём "
                              "двоичные данные (BLOB), а не текст");
        QTest::newRow("a NUL inside a text")
            << QStringLiteral("UPDATE RedEzo SET POSADA = CAST(x'D098D0BD00D0B6' AS TEXT) "
                              "WHERE rowid = 2")
            << QStringLiteral("Строка 1 справочника (Авдеев А.А.), столбец POSADA: в нём "
                              "текст с нулевым байтом внутри");
    }

    void valuesThatAreNoTextAreRefusedByExportAndCopy()
    {
        QFETCH(QString, update);
        QFETCH(QString, expected);
        Fixture fx;
        // Always a file: only a file from outside holds such values.
        const QString file = fx.path(QStringLiteral("outside.db"));
        {
            // The inner block ends the writer's life after commit(), so the file is finished
            // before other statements change it from outside.
            DirectoryTarget writer(DirectoryLocation::file(file), DirectoryTarget::Mode::New);
            for (const char *name :
                 {"Удалённый У.У.", "Авдеев А.А.", "Бархатов Б.Б.", "Вяземский В.В."}) {
                DirectoryTarget::Utf8Row row;
                row[SubscriberRecord::Sity] = "Киев";
                row[SubscriberRecord::Posada] = "Инженер";
                row[SubscriberRecord::Fio] = name;
                row[SubscriberRecord::Email] = "a@b.ru";
                writer.add(row);
            }
            writer.commit();
        }
        // Shifts places against rowids: the row with rowid 3 becomes the second in table order. A
        // message that gave the rowid instead of the place would fail the comparison.
        Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE rowid = 1"));
        Fixture::exec(file, update);
        // typeof() and hex() show the stored form of the values. Comparing them as text would hide
        // a change, since bytes that are no text may come out the same after decoding.
        const QString storedBytes = QStringLiteral("SELECT typeof(FIO), hex(FIO), hex(POSADA), "
                                                   "typeof(EMAIL), hex(EMAIL) FROM RedEzo "
                                                   "ORDER BY rowid");
        const QList<QStringList> stored = Fixture::select(file, storedBytes);
        const QString emptyTarget = fx.create({}, QStringLiteral("empty.db"));
        const QString newTarget = fx.createEmpty(QStringLiteral("new.db"));
        WorkingDirectory cwd(fx.dir());
        // Hidden files are listed too, because a temporary file whose name begins with a dot would
        // otherwise go unnoticed.
        const QStringList before =
            QDir(fx.dir()).entryList(QDir::Files | QDir::Hidden | QDir::System);

        // The two copies differ in the target: the new one must not come into being, and the empty
        // one must stay as it was. The folder is compared after each run, so the run that left
        // something can be told.
        const QList<QStringList> runs{
            {QStringLiteral("export"), QStringLiteral("staff.csv"), QStringLiteral("--from"), file},
            {QStringLiteral("copy"), file, newTarget},
            {QStringLiteral("copy"), file, emptyTarget},
        };
        for (const QStringList &arguments : runs) {
            const Outcome outcome = runTool(arguments);
            QCOMPARE(outcome.code, int(DataTool::Failure));
            QVERIFY2(outcome.err.contains(expected), qPrintable(outcome.err));
            QCOMPARE(QDir(fx.dir()).entryList(QDir::Files | QDir::Hidden | QDir::System), before);
        }
        // Needed beside the folder's listing because on the server run the target is a database,
        // which the listing cannot show.
        QVERIFY(!Fixture::exists(newTarget));
        QCOMPARE(Fixture::rows(emptyTarget), QList<FixtureRow>{});
        // The source is only read.
        QCOMPARE(Fixture::select(file, storedBytes), stored);
    }

    // A source that fails to read half-way through leaves no target at all: no file at its
    // name and no temporary file beside it; on the server, no table, not even an empty one.
    void aFailedCopyLeavesNoTarget()
    {
        Fixture fx;
        const QString target = fx.createEmpty(QStringLiteral("new.db"));
        WorkingDirectory cwd(fx.dir());
        // Enough rows for the table to spread over many pages, so that a good part of them can be
        // read before the damaged ones are reached.
        QCOMPARE(
            runTool({QStringLiteral("demo"), QStringLiteral("20000"), QStringLiteral("source.db")})
                .code,
            int(DataTool::Success));
        // Garbage over the last third of the file: the table's first pages still read, so the
        // copy fails in the middle of its run, not when it opens the source. The search's
        // indexes, which would fill the end of the file, go first.
        QStringList drops;
        // Without the indexes, and with VACUUM rewriting the file without gaps, the end of the
        // file belongs to the table. Damage there is met while the rows are read and not in pages
        // that the copy would never touch.
        for (const SubscriberRecord::Column column : SearchCriteria::columns())
            drops << QStringLiteral("DROP INDEX %1").arg(StorageSchema::indexName(column));
        Fixture::exec(fx.path(QStringLiteral("source.db")),
                      drops.join(QLatin1String("; ")) + QStringLiteral("; VACUUM"));
        QFile file(fx.path(QStringLiteral("source.db")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // For a file of 3,000,000 bytes the writing starts at 2,000,000 and covers the last
        // 1,000,000. The length stays the same, so the file is damaged and not merely cut short.
        const qint64 size = file.size();
        QVERIFY(file.seek(size - size / 3));
        QVERIFY(file.write(QByteArray(int(size / 3), '\xA5')) == size / 3);
        // Closing hands the buffered bytes to the system, so the tool reads the damaged file.
        file.close();

        const Outcome outcome =
            runTool({QStringLiteral("copy"), QStringLiteral("source.db"), target});
        QCOMPARE(outcome.code, int(DataTool::Failure));
        // The word comes from SQLite's own text for a damaged file. It shows that the copy failed
        // on reading the source and not for some other reason.
        QVERIFY2(outcome.err.contains(QStringLiteral("malformed")), qPrintable(outcome.err));
        QCOMPARE(QDir(fx.dir()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("source.db")});
        QVERIFY(!Fixture::exists(target));
    }

    // An import into a directory that is not there yet makes it only with the rows: input that
    // fails half-way leaves no directory (no file, or no table on the server).
    void aFailedImportLeavesNoNewDirectory()
    {
        Fixture fx;
        const QString target = fx.createEmpty(QStringLiteral("new.db"));
        // Enough rows before the fault that many of them have gone to the engine already.
        QByteArray csv = "FIO,SITYTEL\n";
        for (int i = 0; i < 5000; ++i)
            csv += "Абонент " + QByteArray::number(i) + ",(495) 111-22-33\n";
        // Three fields under a header of two: the fault can only be found when the reader gets
        // here, after all the good rows.
        csv += "Лишний,столбец,здесь\n";
        writeFile(fx.path(QStringLiteral("staff.csv")), csv);
        WorkingDirectory cwd(fx.dir());

        const Outcome outcome = runTool({QStringLiteral("import"), QStringLiteral("staff.csv"),
                                         QStringLiteral("--into"), target});
        QCOMPARE(outcome.code, int(DataTool::Failure));
        QVERIFY2(outcome.err.contains(QStringLiteral("строка 5002")), qPrintable(outcome.err));
        QVERIFY(!Fixture::exists(target));
        QCOMPARE(QDir(fx.dir()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("staff.csv")});
    }

    // A disk that fills up while a command writes: the command names the file as the user
    // gave it (never a temporary name), says that the disk is full, then the system's or the
    // engine's own text; nothing of the new file stays behind, and a directory that was there
    // keeps its rows.
    void aFullDiskIsNamedAndLeavesNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("engineText");
        QTest::addColumn<bool>("existing"); // the target is a directory on the disk already
        // Both texts are asked from the system and from SQLite at run time, so the test does not
        // depend on the language or wording of either.
        const QString system = qt_error_string(ENOSPC);
        const QString engine = QString::fromUtf8(sqlite3_errstr(SQLITE_FULL));
        const auto args = [](std::initializer_list<const char *> list) {
            QStringList result;
            for (const char *a : list)
                result << QString::fromUtf8(a);
            return result;
        };
        // The exporting commands write plain files and expect the system's text; the commands that
        // make a directory write through SQLite and expect the engine's.
        QTest::newRow("export") << args({"export", "disk/out.csv", "--from", "source.db"})
                                << QStringLiteral("disk/out.csv") << system << false;
        QTest::newRow("vcard") << args({"vcard", "disk/out.vcf", "--from", "source.db"})
                               << QStringLiteral("disk/out.vcf") << system << false;
        QTest::newRow("phonebook") << args({"phonebook", "disk/out.pdf", "--from", "source.db"})
                                   << QStringLiteral("disk/out.pdf") << system << false;
        QTest::newRow("demo") << args({"demo", "20000", "disk/out.db"})
                              << QStringLiteral("disk/out.db") << engine << false;
        QTest::newRow("copy") << args({"copy", "source.db", "disk/out.db"})
                              << QStringLiteral("disk/out.db") << engine << false;
        QTest::newRow("import into a new directory")
            << args({"import", "source.csv", "--into", "disk/out.db"})
            << QStringLiteral("disk/out.db") << engine << false;
        QTest::newRow("import into a directory there")
            << args({"import", "source.csv", "--into", "disk/out.db"})
            << QStringLiteral("disk/out.db") << engine << true;
    }

    void aFullDiskIsNamedAndLeavesNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, target);
        QFETCH(QString, engineText);
        QFETCH(bool, existing);
        Fixture fx;
        // A small file system mounted inside the scratch folder. Only the target lies on it; the
        // sources stay outside, so reading them takes none of its room.
        SmallDisk disk(fx.path(QStringLiteral("disk")), 384);
        if (!disk.isMounted())
            QSKIP("cannot mount a small file system here");
        QProcess tool;
        tool.setWorkingDirectory(fx.dir());
        // Gives -1 when the program does not start, does not finish in two minutes or crashes,
        // which cannot be confused with its own codes 0, 1 and 2. The process object is shared, so
        // the error text is read from it after the last run.
        const auto run = [&tool](const QStringList &command) {
            tool.start(QStringLiteral(KELVO_DATA_PROGRAM), command);
            return tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit
                       ? tool.exitCode()
                       : -1;
        };
        // Done before the disk is filled: these two runs prepare the sources as a database and as
        // a CSV file, and both have to succeed for the real check to mean anything.
        QCOMPARE(
            run({QStringLiteral("demo"), QStringLiteral("20000"), QStringLiteral("source.db")}), 0);
        QCOMPARE(run({QStringLiteral("export"), QStringLiteral("source.csv"),
                      QStringLiteral("--from"), QStringLiteral("source.db")}),
                 0);
        const QList<FixtureRow> kept{Fixture::row({"Киев", nullptr, nullptr, "Иванов И.И."})};
        // The directory that is already there is made while the disk still has room. For the other
        // rows the name stays empty and is not used.
        const QString file = existing ? fx.create(kept, target) : QString();
        // Some room left, so that the command fails in the middle of its writing.
        QVERIFY(disk.fill(48 * 1024));

        QCOMPARE(run(arguments), int(DataTool::Failure));
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("«%1»").arg(target)), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("на диске не осталось места")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("(%1)").arg(engineText)), qPrintable(err));
        // The temporary name would tell the user nothing, as that file is gone by the time the
        // message is read.
        QVERIFY2(!err.contains(QLatin1String(".kelvo-new-")), qPrintable(err));
        // Gives the disk its room back before the directory is opened again, since undoing an
        // unfinished write may need to write to the file.
        disk.clear();
        // A write that failed half-way may leave the engine's journal behind: the next opening
        // rolls the directory back with it, to the rows it held.
        if (existing)
            COMPARE_ROWS(Fixture::rows(file), kept);
        // Listed after the rows were read on purpose: that opening also does away with a leftover
        // journal, so only the directory itself may remain. Where there was no directory before,
        // the folder must be empty.
        QCOMPARE(QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 existing ? QStringList{QFileInfo(target).fileName()} : QStringList{});
    }

    // A directory file that another program holds for writing: the command says which file
    // and that it is in use, with the engine's text after it, and writes nothing.
    void aDirectoryInUseIsNamedAsBusy_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("import") << QStringList{QStringLiteral("import"),
                                               QStringLiteral("staff.csv"),
                                               QStringLiteral("--into"), QStringLiteral("busy.db")};
        QTest::newRow("copy") << QStringList{QStringLiteral("copy"), QStringLiteral("source.db"),
                                             QStringLiteral("busy.db")};
    }

    void aDirectoryInUseIsNamedAsBusy()
    {
        QFETCH(QStringList, arguments);
        Fixture fx;
        // Both files are made for both rows of the table, and the directory that will be held
        // stays empty, so a single row in it at the end would be the tool's.
        fx.create({Fixture::row({"Киев"})}, QStringLiteral("source.db"));
        const QString busy = fx.create({}, QStringLiteral("busy.db"));
        writeFile(fx.path(QStringLiteral("staff.csv")), "FIO\nИванов\n");
        sqlite3 *holder = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(busy).constData(), &holder), SQLITE_OK);
        // Takes the write lock at once without changing anything. Other connections can still read
        // the file, so the command gets as far as its own attempt to write.
        QCOMPARE(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool(arguments);
        // The lock is given up before the checks, because a failed check returns from the function
        // at once and would leave the connection open.
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);

        QCOMPARE(outcome.code, int(DataTool::Failure));
        QVERIFY2(outcome.err.contains(QStringLiteral("«busy.db»: файл справочника занят другой "
                                                     "программой; повторите немного позже")),
                 qPrintable(outcome.err));
        // The text for the busy state is taken from SQLite and expected in brackets, after the
        // tool's own words.
        QVERIFY2(outcome.err.contains(
                     QStringLiteral("(%1)").arg(QString::fromUtf8(sqlite3_errstr(SQLITE_BUSY)))),
                 qPrintable(outcome.err));
        QVERIFY(Fixture::rows(busy).isEmpty());
    }

    // Values the server refuses (one too long for its column, a character that the database's
    // encoding lacks) are named by their row in the source (the CSV file's line for an import)
    // and their column; a server that takes only reads says so, with its own text after it.
    // Nothing is written either way.
    void theServersRefusalsAreNamed_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("expected");
        // The city in the second row has 21 letters for a column of 20. The message must give both
        // numbers as well as the row and the column.
        QTest::newRow("copy, too long")
            << "copy"
            << "too long"
            << "строка 2, столбец SITY: значение длиннее столбца (знаков 21, а в столбце "
               "помещается 20)";
        QTest::newRow("copy, encoding")
            << "copy"
            << "encoding"
            << "строка 2, столбец FIO: в тексте есть знак, которого нет в кодировке базы данных "
               "(WIN1251)";
        QTest::newRow("import, encoding")
            << "import"
            << "encoding"
            << "«staff.csv», строка 4, столбец FIO: в тексте есть знак, которого нет в "
               "кодировке базы данных (WIN1251)";
        // The expected piece ends with an opening bracket: the server's own text must follow, and
        // the test looks for the closing bracket separately.
        QTest::newRow("copy, read-only")
            << "copy"
            << "read-only"
            << ": сервер принимает только чтение, изменять эту базу данных нельзя (";
        QTest::newRow("import, read-only")
            << "import"
            << "read-only"
            << ": сервер принимает только чтение, изменять эту базу данных нельзя (";
    }

    void theServersRefusalsAreNamed()
    {
        QFETCH(QString, command);
        QFETCH(QString, refusal);
        QFETCH(QString, expected);
        if (!Fixture::onServer())
            QSKIP("the server's refusals need the server");
        Fixture fx;
        // One letter more than the column SITY takes on the server. The letters are Cyrillic, so
        // the limit has to be counted in characters and not in bytes.
        const QString longCity(21, QChar(u'Я'));
        const QString foreign = QStringLiteral("Zoë Łukasz");
        // The source is a file, whose columns take any length and any character.
        const QString source = fx.path(QStringLiteral("source.db"));
        Fixture::exec(source, SubscriberRecord::createTableStatement());
        // Only the second row carries the fault, and each kind of refusal changes one value. For
        // "read-only" both rows are ordinary, so nothing but the server's setting can cause the
        // failure.
        Fixture::exec(
            source,
            QStringLiteral("INSERT INTO RedEzo (SITY, FIO) VALUES ('Киев', "
                           "'Иванов'), ('%1', '%2')")
                .arg(refusal == QLatin1String("too long") ? longCity : QStringLiteral("Омск"),
                     refusal == QLatin1String("encoding") ? foreign : QStringLiteral("Петров")));
        // The second subscriber starts on line 4: the first one's value spans two lines.
        writeFile(fx.path(QStringLiteral("staff.csv")),
                  "SITY,FIO\nКиев,\"Иванов\nИван\"\nОмск," + foreign.toUtf8() + "\n");

        QString target = fx.create({}, QStringLiteral("target.db"));
        const QString database = target.section(QLatin1Char('='), 1);
        QString made; // a database of another encoding, dropped at the end
        // The encoding belongs to a whole database, so this case needs one of its own beside the
        // fixture's. PostgreSQL allows an encoding other than the template's only with template0,
        // and the locale C fits any encoding.
        if (refusal == QLatin1String("encoding")) {
            made = database + QStringLiteral("_win1251");
            Fixture::exec(target, QStringLiteral("CREATE DATABASE %1 ENCODING 'WIN1251' "
                                                 "LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0")
                                      .arg(made));
            target = QStringLiteral("dbname=") + made;
        } else if (refusal == QLatin1String("read-only")) {
            // The setting applies to sessions that begin after it. The session that sets it is not
            // affected, and the tool's connection, opened later, is.
            Fixture::exec(target,
                          QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on")
                              .arg(database));
        }
        const QStringList arguments = command == QLatin1String("copy")
                                          ? QStringList{command, source, target}
                                          : QStringList{command, QStringLiteral("staff.csv"),
                                                        QStringLiteral("--into"), target};
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool(arguments);
        // Looked up before the extra database is dropped. The new database may have no table at
        // all, so its existence is asked first.
        const bool written = Fixture::exists(target) && !Fixture::rows(target).isEmpty();
        // Dropped before the checks, since a failed check returns at once and would leave the
        // database on the server. The statement is sent through another database because
        // PostgreSQL does not drop the one a session is connected to, and FORCE ends sessions that
        // are still open there.
        if (!made.isEmpty())
            Fixture::exec(fx.create({}, QStringLiteral("other.db")),
                          QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(made));

        QCOMPARE(outcome.code, int(DataTool::Failure));
        // The message has to begin with the directory that could not be written, in the wording
        // for servers; the reason for the refusal comes after that.
        QVERIFY2(outcome.err.startsWith(
                     expectedText(QStringLiteral("kelvo-data: Не удалось записать справочник {T}"),
                                  {{QStringLiteral("T"), target}})),
                 qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(expected), qPrintable(outcome.err));
        if (refusal == QLatin1String("read-only"))
            QVERIFY2(outcome.err.trimmed().endsWith(QLatin1Char(')')), qPrintable(outcome.err));
        QVERIFY(!written);
    }

    // Another client adds rows to the empty target while a copy starts: the copy either sees
    // them and is refused, or keeps them out until it is done; the two sets are never mixed.
    // The other client's transaction is still open when the copy looks at the target, and ends
    // only once the copy waits for it (on the server the wait shows in pg_stat_activity).
    void aCopyNeverMixesWithRowsAddedMeanwhile()
    {
        Fixture fx;
        const QList<FixtureRow> rows{Fixture::row({"Киев", nullptr, nullptr, "Иванов И.И."}),
                                     Fixture::row({"Омск", nullptr, nullptr, "Петров П.П."})};
        const QString source = fx.create(rows, QStringLiteral("source.db"));
        const QString target = fx.create({}, QStringLiteral("target.db"));
        const FixtureRow theirs = Fixture::row({"Тверь", nullptr, nullptr, "Сидоров С.С."});

        const auto other = StorageFactory::create(DirectoryLocation::fromArgument(target));
        other->session().open(StorageSession::Access::ReadWrite);
        // Begins the other client's transaction. The row appended below stays uncommitted, so the
        // copy cannot see it yet but does meet the lock.
        other->bulkLoad().beginAppend();
        RowValues values;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            values[c] = theirs[c];
        other->bulkLoad().appendRow(values);

        // A separate process is needed here: runTool would wait inside this thread for a lock that
        // only the lines further down give up.
        QProcess tool;
        tool.setWorkingDirectory(fx.dir());
        tool.start(QStringLiteral(KELVO_DATA_PROGRAM), {QStringLiteral("copy"), source, target});
        QVERIFY(tool.waitForStarted());
        if (Fixture::onServer()) {
            const QString waiting = QStringLiteral(
                "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
            // Goes on as soon as a session waits for a lock, or if the tool has already ended, so
            // an early failure does not cost the full 20 seconds. Committing before the copy waits
            // would test only the plain case of a target with rows.
            QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning ||
                                         Fixture::select(target, waiting).value(0).value(0) !=
                                             QLatin1String("0"),
                                     20000);
        } else {
            // The file engine offers no view of who waits; the copy waits for the write lock
            // up to its busy timeout, which this is well within.
            QTest::qWait(300);
        }
        // Ends the other transaction with its row in place. The waiting copy now goes on and has
        // to look at the target again, as an answer obtained before the wait would be out of date.
        other->bulkLoad().commitAppend();
        other->session().close();

        // The state is asked first because waitForFinished() returns false for a process that has
        // already ended.
        QVERIFY(tool.state() == QProcess::NotRunning || tool.waitForFinished(30000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QCOMPARE(tool.exitCode(), int(DataTool::Failure));
        QVERIFY2(err.contains(QStringLiteral("уже есть строки")), qPrintable(err));
        // Exactly the other client's row is left: neither was it overwritten nor did one of the
        // copy's two rows join it.
        COMPARE_ROWS(Fixture::rows(target), QList<FixtureRow>{theirs});
    }

    // A connection string is a server for every command that takes a directory: it never
    // becomes a file of that name in the working folder. A server that is not there is an error.
    void aConnectionStringIsNeverAFile_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // libpq takes a host that begins with a slash as a folder with a Unix socket. As that
        // folder does not exist, the connection fails at once, with no network involved and no
        // time-out to wait for.
        const QString nowhere = QStringLiteral("host=/nonexistent/kelvo dbname=phones");
        QTest::newRow("create") << QStringList{QStringLiteral("create"), nowhere};
        QTest::newRow("import") << QStringList{QStringLiteral("import"),
                                               QStringLiteral("staff.csv"),
                                               QStringLiteral("--into"), nowhere};
        QTest::newRow("export") << QStringList{QStringLiteral("export"), QStringLiteral("out.csv"),
                                               QStringLiteral("--from"), nowhere};
        QTest::newRow("demo") << QStringList{QStringLiteral("demo"), QStringLiteral("5"), nowhere};
        QTest::newRow("copy to") << QStringList{QStringLiteral("copy"),
                                                QStringLiteral("directory.db"), nowhere};
        QTest::newRow("copy from")
            << QStringList{QStringLiteral("copy"), nowhere, QStringLiteral("new.db")};
        // In the URI form the database is in the path and the host among the parameters, so
        // recognising a server by "host=" at the beginning would not be enough.
        QTest::newRow("URI") << QStringList{
            QStringLiteral("create"), QStringLiteral("postgresql:///phones?host=/nonexistent")};
    }

    void aConnectionStringIsNeverAFile()
    {
        QFETCH(QStringList, arguments);
        Fixture fx;
        // On the server run, the directory copied from is a database of the server.
        const QString directory =
            fx.create({Fixture::row({"Киев"})}, QStringLiteral("directory.db"));
        for (QString &argument : arguments)
            if (argument == QLatin1String("directory.db"))
                argument = directory;
        writeFile(fx.path(QStringLiteral("staff.csv")), "FIO\nИванов\n");
        // Folders are listed as well as files: the string contains slashes, so taking it for a
        // path could also create a folder called "host=".
        const QStringList before =
            QDir(fx.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool(arguments);
        QCOMPARE(outcome.code, int(DataTool::Failure));
        // The piece of the address shows that the connection itself was tried and failed, and not
        // some earlier check of the arguments.
        QVERIFY2(outcome.err.contains(QStringLiteral("/nonexistent")), qPrintable(outcome.err));
        QVERIFY(outcome.out.isEmpty());
        QCOMPARE(QDir(fx.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        COMPARE_ROWS(Fixture::rows(directory), QList<FixtureRow>{Fixture::row({"Киев"})});
    }

    // A connection string may hold a password: no command ever says it, in any of libpq's forms,
    // whether it succeeds or fails.
    void noCommandEverSaysThePassword_data()
    {
        QTest::addColumn<ServerAccount::Form>("form");
        QTest::newRow("URI") << ServerAccount::Form::Uri;
        QTest::newRow("keywords") << ServerAccount::Form::Keywords;
        QTest::newRow("keywords without dbname") << ServerAccount::Form::KeywordsWithoutDatabase;
    }

    void noCommandEverSaysThePassword()
    {
        QFETCH(ServerAccount::Form, form);
        if (!Fixture::onServer())
            QSKIP("needs the server: runs as tst_datatool_pg");
        // Has an ASCII beginning and a Cyrillic end. The check below looks for the ASCII part
        // only, which reads the same even where a URI writes the other letters as percent codes.
        const QString password = QStringLiteral("s3cr3t-Пароль");
        Fixture fx;
        const QString directory =
            fx.create({Fixture::row({"Чита", "Щит", "инженер", "Эхо Ю.Я.", "1", "2"})});
        const ServerAccount account(directory, password);
        const QString server = account.connectionString(form, password);
        // Set only for the form without dbname, where libpq takes the database from PGDATABASE.
        // Being declared at function level, it lasts for all the runs below.
        std::optional<EnvironmentValue> defaultDatabase;
        if (form == ServerAccount::Form::KeywordsWithoutDatabase)
            defaultDatabase.emplace("PGDATABASE", account.database().toUtf8());
        WorkingDirectory cwd(fx.dir());
        writeFile(fx.path(QStringLiteral("staff.csv")), "FIO\r\nНовый Н.Н.\r\n");
        writeFile(fx.path(QStringLiteral("bad.csv")), "FIO\r\n\"не закрыта\r\n");
        ParadoxFixture::write(fx.path(QStringLiteral("Paradox.db")),
                              {Fixture::row({"Омск", nullptr, nullptr, "Щукин Щ.Щ."})}, 866);

        const QString quoted = QStringLiteral("«%1»").arg(account.database());
        // The order matters: import adds a second row to the server's directory, copy then carries
        // both into copy.db, and the later commands fail because the directory exists or has rows.
        // The flag is true unless a case says otherwise, as a fault that concerns only a file or
        // the connection need not name the database.
        const struct
        {
            QStringList arguments;
            int code;
            bool namesTheDatabase = true;
        } runs[] = {
            {{QStringLiteral("export"), QStringLiteral("out.csv"), QStringLiteral("--from"),
              server},
             DataTool::Success},
            {{QStringLiteral("import"), QStringLiteral("staff.csv"), QStringLiteral("--into"),
              server},
             DataTool::Success},
            {{QStringLiteral("copy"), server, QStringLiteral("copy.db")}, DataTool::Success},
            // A fault of the file names the file alone.
            {{QStringLiteral("import"), QStringLiteral("bad.csv"), QStringLiteral("--into"),
              server},
             DataTool::Failure,
             false},
            {{QStringLiteral("create"), server}, DataTool::Failure},
            {{QStringLiteral("demo"), QStringLiteral("5"), server}, DataTool::Failure},
            {{QStringLiteral("import-paradox"), QStringLiteral("Paradox.db"),
              QStringLiteral("--into"), server},
             DataTool::Failure},
            {{QStringLiteral("copy"), QStringLiteral("copy.db"), server}, DataTool::Failure},
            {{QStringLiteral("export"), QStringLiteral("none.csv"), QStringLiteral("--from"),
              server + QStringLiteral(" port=1")},
             DataTool::Failure,
             false},
        };
        for (const auto &run : runs) {
            const Outcome outcome = runTool(run.arguments);
            // Both streams are searched together, so the password is found whether it slipped into
            // a report or into an error.
            const QString said = outcome.out + outcome.err;
            const QString command = run.arguments.first();
            QVERIFY2(outcome.code == run.code, qPrintable(command + QLatin1String(": ") + said));
            QVERIFY2(!said.contains(QStringLiteral("s3cr3t")), qPrintable(command + ": " + said));
            if (run.namesTheDatabase)
                QVERIFY2(said.contains(quoted), qPrintable(command + QLatin1String(": ") + said));
        }
        // One row from the fixture and one from staff.csv: the commands that were meant to succeed
        // did their work and did not merely keep quiet.
        QCOMPARE(Fixture::rows(fx.path(QStringLiteral("copy.db"))).size(), 2);
    }

    void theProgramReportsThroughItsExitStatus()
    {
        Fixture fx;
        // The other way in, through runTool, returns the code as a value. Here the program runs as
        // a user's shell would start it, so the way from that value to the exit status is covered
        // as well.
        QProcess tool;
        tool.setWorkingDirectory(fx.dir());
        tool.start(QStringLiteral(KELVO_DATA_PROGRAM),
                   {QStringLiteral("demo"), QStringLiteral("25")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        // Written as the numbers 0, 1 and 2 and not as the enum's names, so renumbering the enum
        // would fail here before it surprised a script that relies on them.
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(
            QString::fromUtf8(tool.readAllStandardOutput()).contains(QStringLiteral("Redezo.db")));
        QCOMPARE(Fixture::rows(fx.path()).size(), 25);

        // The same command again: the directory from the first run now exists, which is a failure
        // of the work, status 1, and not of the command line.
        tool.start(QStringLiteral(KELVO_DATA_PROGRAM),
                   {QStringLiteral("demo"), QStringLiteral("25")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY(QString::fromUtf8(tool.readAllStandardError())
                    .contains(QStringLiteral("уже существует")));

        // An option without a command is a wrong command line and gives status 2.
        tool.start(QStringLiteral(KELVO_DATA_PROGRAM), {QStringLiteral("--bogus")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 2);
        // Not a terminal: no progress line, only the messages.
        QVERIFY(tool.readAllStandardOutput().isEmpty());
        // A progress line is redrawn by returning to its start with a carriage return, so that
        // character must not appear when the error stream is a pipe.
        QVERIFY(!tool.readAllStandardError().contains('\r'));
    }
};

// This main creates an application object without a user interface, so the tests need no display.
// The class with Q_OBJECT is declared in a source file, so the meta-object code generated for it
// has to be included at the end, where the class is already known.
QTEST_GUILESS_MAIN(TestDataTool)
#include "tst_datatool.moc"
