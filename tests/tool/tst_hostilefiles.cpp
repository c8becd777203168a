// The data tool against files that change, appear, vanish or are not files at all while it
// works, against runs killed half-way, and against texts meant to act on a terminal.

#include "ExpectFailure.h"
#include "FileBytes.h"
#include "Fixture.h"
#include "ParadoxFixture.h"
#include "RowCheck.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "cli/ToolCommands.h"
#include "copy/DirectoryCopy.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "csv/CsvError.h"
#include "csv/CsvExporter.h"
#include "csv/CsvImporter.h"
#include "demo/DemoDirectory.h"
#include "directory/DirectoryLocation.h"
#include "files/StagedFile.h"
#include "paradox/ParadoxImporter.h"
#include "sqlite/SqliteStorage.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <memory>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Program = QStringLiteral(KELVO_DATA_PROGRAM);

// A CSV file of count subscribers named by their number.
QByteArray staffCsv(int count)
{
    QByteArray csv = "FIO,SITYTEL,INTEL\r\n";
    for (int i = 0; i < count; ++i)
        csv += "Иванов " + QByteArray::number(i) + ",(495) 123-45-67," +
               QByteArray::number(i % 1000) + "\r\n";
    return csv;
}

// The files in the folder that a StagedFile made and did not put in place.
QStringList leftovers(const QString &dir)
{
    QStringList found;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.contains(QLatin1String(StagedFile::TemporaryMark)))
            found << name;
    }
    return found;
}

// The tool as a program in dir; a run that outlives timeoutMs is killed and reported so.
Outcome runProgram(const QString &dir, const QStringList &arguments, int timeoutMs = 20000)
{
    QProcess tool;
    tool.setWorkingDirectory(dir);
    tool.start(Program, arguments);
    Outcome outcome;
    if (!tool.waitForFinished(timeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        outcome.err = QStringLiteral("(still running after %1 ms)").arg(timeoutMs);
        return outcome;
    }
    outcome.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -2;
    outcome.out = QString::fromUtf8(tool.readAllStandardOutput());
    outcome.err = QString::fromUtf8(tool.readAllStandardError());
    return outcome;
}

// Another user's program writing to the same name: makes a directory there with one row, or
// adds the row to the directory already there.
void anotherWriter(const QString &file)
{
    if (!QFileInfo::exists(file)) {
        Fixture::exec(file, SubscriberRecord::createTableStatement());
    }
    Fixture::exec(file, QStringLiteral("INSERT INTO RedEzo (FIO) VALUES ('Чужой')"));
}

const FixtureRow Stranger = Fixture::row({nullptr, nullptr, nullptr, "Чужой"});

} // namespace

class TestHostileFiles final : public QObject
{
    Q_OBJECT

private slots:
    // While a command makes a file, another program puts a file at the same name. The tool
    // never replaces it nor removes it, and leaves no temporary file behind.
    void aFileThatAppearsMeanwhileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected"); // in the error; empty when the command succeeds
        QTest::newRow("import into a missing file, failing on its last line") << "import-broken"
                                                                              << "строка 5002";
        QTest::newRow("import into a missing file: the rows join the other's") << "import"
                                                                               << "";
        QTest::newRow("demo") << "demo"
                              << "появился";
        QTest::newRow("import-paradox") << "import-paradox"
                                        << "появился";
        // Only an empty or new directory takes a copy: one that appears is no new one.
        QTest::newRow("copy into a missing file") << "copy"
                                                  << "появился";
        QTest::newRow("export") << "export"
                                << "уже существует";
    }

    void aFileThatAppearsMeanwhileIsLeftAlone()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        Fixture fx;
        const bool exporting = command == QLatin1String("export");
        const QString target =
            fx.path(exporting ? QStringLiteral("out.csv") : QStringLiteral("new.db"));
        const QByteArray othersCsv = "чужой файл\r\n";
        int calls = 0;
        const Progress appear = [&](qint64, qint64) {
            if (calls++ > 0)
                return;
            if (exporting)
                writeFile(target, othersCsv);
            else
                anotherWriter(target);
        };

        const QString csv = writeFile(fx.path(QStringLiteral("staff.csv")),
                                      staffCsv(5000) + (command == QLatin1String("import-broken")
                                                            ? QByteArray("Петров,\"(495)\r\n")
                                                            : QByteArray()));
        QString error;
        try {
            if (command.startsWith(QLatin1String("import-paradox"))) {
                QList<FixtureRow> rows;
                for (int i = 0; i < 5000; ++i)
                    rows << Fixture::row({"Киев", nullptr, nullptr, "Иванов"});
                const QString paradox = fx.path(QStringLiteral("paradox.db"));
                ParadoxFixture::write(paradox, rows, 1251);
                ParadoxImporter::run(paradox, DirectoryLocation::file(target), {}, appear);
            } else if (command.startsWith(QLatin1String("import"))) {
                const CsvImporter::Result result = CsvImporter::run(
                    csv, DirectoryLocation::file(target), TextDecoder::Encoding::Utf8, appear);
                QCOMPARE(result.rows, qint64(5000));
                QVERIFY(!result.madeFile);
            } else if (command == QLatin1String("demo")) {
                DemoDirectory::write(DirectoryLocation::file(target), 20000, appear);
            } else if (command == QLatin1String("copy")) {
                const QString source = fx.path(QStringLiteral("source.db"));
                DemoDirectory::write(DirectoryLocation::file(source), 20000);
                DirectoryCopy::run(DirectoryLocation::file(source), DirectoryLocation::file(target),
                                   appear);
            } else {
                const QString source = fx.path(QStringLiteral("source.db"));
                DemoDirectory::write(DirectoryLocation::file(source), 20000);
                CsvExporter::run(DirectoryLocation::file(source), target, appear);
            }
        } catch (const DataError &e) {
            error = e.message();
        } catch (const CsvError &e) {
            error = QStringLiteral("строка %1: %2").arg(e.line()).arg(e.message());
        }
        QVERIFY(calls > 0);
        if (expected.isEmpty())
            QVERIFY2(error.isEmpty(), qPrintable(error));
        else
            QVERIFY2(!error.isEmpty() && error.contains(expected), qPrintable(error));

        if (exporting) {
            QCOMPARE(readFile(target), othersCsv);
        } else {
            const QList<FixtureRow> rows = Fixture::rows(target);
            QVERIFY(!rows.isEmpty());
            COMPARE_ROWS(rows.first(1), QList<FixtureRow>{Stranger});
            QCOMPARE(rows.size(), expected.isEmpty() ? 5001 : 1);
            QCOMPARE(Fixture::integrity(target), QStringLiteral("ok"));
        }
        QCOMPARE(leftovers(fx.dir()), QStringList());
    }

    // A run killed half-way leaves nothing at the target's name; its temporary file is
    // recognised and removed by the next run that makes that file.
    void aKilledImportLeavesNoHalfMadeFile()
    {
        Fixture fx;
        writeFile(fx.path(QStringLiteral("big.csv")), staffCsv(400000));
        writeFile(fx.path(QStringLiteral("small.csv")), staffCsv(3));

        QProcess tool;
        tool.setWorkingDirectory(fx.dir());
        tool.start(Program, {QStringLiteral("import"), QStringLiteral("big.csv"),
                             QStringLiteral("--into"), QStringLiteral("new.db")});
        QVERIFY(tool.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        while (leftovers(fx.dir()).isEmpty() && tool.state() == QProcess::Running &&
               clock.elapsed() < 30000)
            QThread::usleep(500);
        QVERIFY2(tool.state() == QProcess::Running, "the import ended before it could be killed");
        ::kill(pid_t(tool.processId()), SIGKILL);
        QVERIFY(tool.waitForFinished());
        QCOMPARE(tool.exitStatus(), QProcess::CrashExit);

        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("new.db"))));
        const QStringList left = leftovers(fx.dir());
        QVERIFY(!left.isEmpty());
        QVERIFY2(left.first().startsWith(QStringLiteral("new.db.kelvo-new-")),
                 qPrintable(left.first()));

        const Outcome next =
            runProgram(fx.dir(), {QStringLiteral("import"), QStringLiteral("small.csv"),
                                  QStringLiteral("--into"), QStringLiteral("new.db")});
        QCOMPARE(next.code, 0);
        QCOMPARE(Fixture::rows(fx.path(QStringLiteral("new.db"))).size(), 3);
        QCOMPARE(leftovers(fx.dir()), QStringList());
    }

    // A temporary file whose maker was killed is removed by the next StagedFile for that name,
    // with the engine's journal beside it; one whose maker still runs is left alone.
    void leftoversGoButWorkInProgressStays()
    {
        Fixture fx;
        const QString target = fx.path(QStringLiteral("new.db"));
        const QString prefix = target + QLatin1String(StagedFile::TemporaryMark);
        writeFile(prefix + QStringLiteral("dead01"), "left by a killed run");
        writeFile(prefix + QStringLiteral("dead01-journal"), "its hot journal");
        writeFile(prefix + QStringLiteral("dead02-journal"), "a journal whose database is gone");
        writeFile(fx.path(QStringLiteral("new.db.kelvo-new-notes.txt")), "not a temporary file");

        auto running = std::make_unique<StagedFile>(target);
        writeFile(running->path(), "being made");
        StagedFile next(target);
        QStringList expected{QFileInfo(running->path()).fileName(),
                             QFileInfo(next.path()).fileName(),
                             QStringLiteral("new.db.kelvo-new-notes.txt")};
        expected.sort();
        QStringList found = leftovers(fx.dir());
        found.sort();
        QCOMPARE(found, expected);
        QCOMPARE(readFile(running->path()), QByteArray("being made"));

        writeFile(next.path(), "whole");
        QVERIFY(next.place());
        QCOMPARE(readFile(target), QByteArray("whole"));
        QVERIFY(!running->place()); // the name is taken: nothing replaced
        const QString runningPath = running->path();
        running.reset();
        QVERIFY(!QFileInfo::exists(runningPath));
        QCOMPARE(readFile(target), QByteArray("whole"));
        QCOMPARE(leftovers(fx.dir()), QStringList{QStringLiteral("new.db.kelvo-new-notes.txt")});
    }

    // The race above stopped at its worst moment: another run makes the directory after this
    // one found none there and before it makes its own. Rows to add go into that one; a new
    // directory is refused.
    void aDirectoryMadeAfterTheLookTakesTheRows()
    {
        Fixture fx;
        const QString file = fx.create({Fixture::row({"Киев", nullptr, nullptr, "Был"})});
        SqliteStorage adding(file);
        StorageBulkLoad &storage = adding.bulkLoad();
        storage.create(StorageBulkLoad::IfMadeMeanwhile::AddToIt);
        storage.beginAppend();
        RowValues values;
        values[SubscriberRecord::Fio] = QStringLiteral("Новый");
        storage.appendRow(values);
        storage.commitAppend();
        QVERIFY(storage.addedToOneMadeMeanwhile());
        adding.session().close();
        COMPARE_ROWS(Fixture::rows(file),
                     (QList<FixtureRow>{Fixture::row({"Киев", nullptr, nullptr, "Был"}),
                                        Fixture::row({nullptr, nullptr, nullptr, "Новый"})}));

        SqliteStorage making(file);
        QVERIFY_FAILS_WITH(DataError::Kind::Engine,
                           making.bulkLoad().create(StorageBulkLoad::IfMadeMeanwhile::Refuse));
        QCOMPARE(Fixture::rows(file).size(), 2);
        QCOMPARE(leftovers(fx.dir()), QStringList());
    }

    // Several runs at once on one missing file: imports all add their rows, exactly one create
    // makes the file and the others are told it exists; no run removes another's file.
    void runsAtOnceOnOneMissingFile()
    {
        constexpr int Runs = 6;
        for (int round = 0; round < 5; ++round) {
            Fixture fx;
            writeFile(fx.path(QStringLiteral("small.csv")), staffCsv(3));
            for (const QString &command : {QStringLiteral("import"), QStringLiteral("create")}) {
                const QString file = command + QStringLiteral(".db");
                const QStringList arguments =
                    command == QLatin1String("import")
                        ? QStringList{command, QStringLiteral("small.csv"),
                                      QStringLiteral("--into"), file}
                        : QStringList{command, file};
                std::vector<std::unique_ptr<QProcess>> runs;
                for (int i = 0; i < Runs; ++i) {
                    runs.push_back(std::make_unique<QProcess>());
                    runs.back()->setWorkingDirectory(fx.dir());
                    runs.back()->start(Program, arguments);
                }
                int succeeded = 0;
                for (auto &run : runs) {
                    QVERIFY(run->waitForFinished(30000));
                    const QString err = QString::fromUtf8(run->readAllStandardError());
                    if (run->exitCode() == 0)
                        ++succeeded;
                    else
                        QVERIFY2(command == QLatin1String("create") &&
                                     (err.contains(QStringLiteral("уже существует")) ||
                                      err.contains(QStringLiteral("появился"))),
                                 qPrintable(err));
                }
                QCOMPARE(succeeded, command == QLatin1String("import") ? Runs : 1);
                QCOMPARE(Fixture::rows(fx.path(file)).size(),
                         command == QLatin1String("import") ? 3 * Runs : 0);
                QCOMPARE(Fixture::integrity(fx.path(file)), QStringLiteral("ok"));
            }
            QCOMPARE(leftovers(fx.dir()), QStringList());
        }
    }

    // A pipe or a device named as a file is refused at once, before anything waits on it.
    void refusesWhatIsNoPlainFile_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        const auto args = [](std::initializer_list<const char *> list) {
            QStringList result;
            for (const char *a : list)
                result << QString::fromUtf8(a);
            return result;
        };
        QTest::newRow("pipe as the CSV file")
            << args({"import", "pipe", "--into", "new.db"}) << "«pipe» — именованный канал";
        QTest::newRow("pipe as the directory to import into")
            << args({"import", "staff.csv", "--into", "pipe"}) << "«pipe» — именованный канал";
        QTest::newRow("pipe as the directory to export")
            << args({"export", "out.csv", "--from", "pipe"}) << "«pipe» — именованный канал";
        QTest::newRow("pipe as the directory of a phone book")
            << args({"phonebook", "book.pdf", "--from", "pipe"}) << "«pipe» — именованный канал";
        QTest::newRow("pipe as the directory of contact cards")
            << args({"vcard", "cards.vcf", "--from", "pipe"}) << "«pipe» — именованный канал";
        QTest::newRow("pipe as the Paradox table")
            << args({"import-paradox", "pipe", "--into", "new.db"}) << "«pipe» — именованный канал";
        QTest::newRow("pipe as the export's target")
            << args({"export", "pipe", "--from", "directory.db"}) << "уже существует";
        QTest::newRow("pipe as a new directory") << args({"demo", "5", "pipe"}) << "«pipe»";
        QTest::newRow("device as the CSV file")
            << args({"import", "/dev/zero", "--into", "new.db"}) << "устройство";
        QTest::newRow("folder as the Paradox table")
            << args({"import-paradox", ".", "--into", "new.db"}) << "папка";
    }

    void refusesWhatIsNoPlainFile()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        Fixture fx;
        QVERIFY(::mkfifo(QFile::encodeName(fx.path(QStringLiteral("pipe"))).constData(), 0600) ==
                0);
        writeFile(fx.path(QStringLiteral("staff.csv")), staffCsv(2));
        fx.create({Stranger}, QStringLiteral("directory.db"));

        const Outcome outcome = runProgram(fx.dir(), arguments, 10000);
        QCOMPARE(outcome.code, 1);
        QVERIFY2(outcome.err.contains(expected), qPrintable(outcome.err));
        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("new.db"))));
        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("out.csv"))));
        QCOMPARE(leftovers(fx.dir()), QStringList());
    }

    // The CSV file is cut short, or rewritten in place, while it is imported: a clear error and
    // nothing written, never a signal.
    void aCsvChangedWhileReadIsRefused_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("cut short") << true;
        QTest::newRow("rewritten in place, same size") << false;
    }

    void aCsvChangedWhileReadIsRefused()
    {
        QFETCH(bool, cut);
        Fixture fx;
        const QByteArray bytes = staffCsv(60000);
        QVERIFY(bytes.size() > 2 * 1024 * 1024);
        const QString csv = writeFile(fx.path(QStringLiteral("staff.csv")), bytes);
        const QString target = fx.path(QStringLiteral("new.db"));
        int calls = 0;
        const Progress change = [&](qint64, qint64) {
            if (calls++ > 0)
                return;
            QFile file(csv);
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (cut) {
                QVERIFY(file.resize(100));
            } else {
                // Another subscriber, in as many bytes, near the end.
                const qsizetype at = bytes.lastIndexOf("Иванов");
                QVERIFY(file.seek(at));
                QCOMPARE(file.write("Петров"), qint64(QByteArray("Петров").size()));
            }
        };
        try {
            CsvImporter::run(csv, DirectoryLocation::file(target), TextDecoder::Encoding::Utf8,
                             change);
            QFAIL("the import went through");
        } catch (const CsvError &error) {
            QCOMPARE(error.kind(), CsvError::Kind::Changed);
            QVERIFY2(error.message().contains(QStringLiteral("изменился")),
                     qPrintable(error.message()));
        }
        QVERIFY(calls > 0);
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(leftovers(fx.dir()), QStringList());
    }

    // Texts from files and command lines reach the terminal with their control and direction
    // characters escaped, so that a file cannot clear the screen or fake the tool's output.
    void messagesEscapeControlCharacters_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("csvName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("escape sequence in a column name")
            << QByteArray("FIO,\x1b[2J\x1b[31mEVIL\r\nИванов,1\r\n") << "in.csv"
            << "«\\x1B[2J\\x1B[31mEVIL»";
        QTest::newRow("escape sequence and bell in a value too long")
            << QByteArray("FIO\r\n\x1b]0;owned\x07") + QByteArray(200, 'x') + "\r\n"
            << "in.csv"
            << "«\\x1B]0;owned\\x07xxx";
        QTest::newRow("direction override in a value too long")
            << QByteArray("FIO\r\n") + QString(QChar(0x202E)).toUtf8() + QByteArray(31, 'y') +
                   "\r\n"
            << "in.csv"
            << "«\\u202Eyyy";
        QTest::newRow("carriage return in a file name")
            << QByteArray("FIO\r\nИванов\r\n") << "a\rkelvo-data: fake.csv"
            << "«a\\rkelvo-data: fake.csv» не найден";
    }

    void messagesEscapeControlCharacters()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QString, csvName);
        QFETCH(QString, expected);
        Fixture fx;
        writeFile(fx.path(QStringLiteral("in.csv")), csv);
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool({QStringLiteral("import"), csvName,
                                         QStringLiteral("--into"), QStringLiteral("new.db")});
        QCOMPARE(outcome.code, 1);
        QVERIFY2(outcome.err.contains(expected), qPrintable(outcome.err));
        for (const QChar c : outcome.err) {
            const bool control =
                c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
            QVERIFY2(!control || c == QLatin1Char('\n'),
                     qPrintable(QStringLiteral("U+%1 printed").arg(c.unicode(), 4, 16)));
        }
        QVERIFY(outcome.err.size() < 600);
    }

    // A file name that is not UTF-8 cannot be turned into text and back unchanged: refused, so
    // that the tool never reports success on a file other than the one named.
    void aNameThatIsNotUtf8IsRefused()
    {
        Fixture fx;
        WorkingDirectory cwd(fx.dir());
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        DataTool tool(outStream, errStream, ToolCommands::all());
        QCOMPARE(tool.runBytes({"create", "new\xff.db"}), int(DataTool::Usage));
        QVERIFY2(err.contains(QStringLiteral("«new\\xFF.db»")), qPrintable(err));
        QVERIFY(QDir(fx.dir()).isEmpty());

        // The program itself, given the bytes by the system.
        QProcess shell;
        shell.setWorkingDirectory(fx.dir());
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("exec \"$0\" demo 3 \"$(printf 'new\\377.db')\""), Program});
        QVERIFY(shell.waitForFinished(20000));
        QCOMPARE(shell.exitCode(), int(DataTool::Usage));
        QVERIFY(QDir(fx.dir()).isEmpty());

        // The same bytes in valid UTF-8 name the file given.
        QCOMPARE(tool.runBytes({"create", "new\xc3\xbf.db"}), int(DataTool::Success));
        QVERIFY(QFileInfo::exists(fx.path(QString::fromUtf8("new\xc3\xbf.db"))));
    }
};

QTEST_GUILESS_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"
