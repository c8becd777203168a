/*
 * Checks how the program treats its command line, from two sides. Help and refusals are seen from
 * outside: runProgram starts the built executable as a child process, and the tests compare its
 * exit code and its two output streams. What a missing file does at start-up is seen from inside:
 * startUpFailure runs a Program within the test process and reports its error box together with
 * the state of the directory window. The choice between a file and a server is tested on
 * DirectoryLocation alone, with no program started.
 */
#include "Fixture.h"
#include "ModalBoxes.h"
#include "directory/DirectoryLocation.h"
#include "windows/Program.h"
#include "windows/Unit4.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

namespace {

struct Run
{
    // Stays -1 for a run that gave no exit code of its own, so neither the tests that expect 0 nor
    // those that expect 2 can pass on a run that hung or crashed.
    int exitCode = -1;
    QString out;
    QString err;
};

// The program as the desktop starts it, with these arguments; it must end by itself.
Run runProgram(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(KELVO_PROGRAM), arguments);
    Run run;
    // The wait also returns false when the process could not be started, so the message put into
    // err covers that case too.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed child to be gone, so that the QProcess is not destroyed while its
        // process still runs.
        process.waitForFinished();
        run.err = QStringLiteral("the program did not end");
        return run;
    }
    // After a crash exitCode() has no meaning, so a crash is turned into -1 as well.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The error box and the state of the directory window after start-up over that location.
QString startUpFailure(const DirectoryLocation *location, bool *inert)
{
    Program program;
    if (location)
        program.setLocation(*location);
    // Stands before start(), so that a box opened during start-up is among those it records.
    ModalBoxes boxes;
    program.start();
    TForm4 &directory = program.directory();
    // The splash window's first tick shows the window, also after a failed opening.
    const bool shown = QTest::qWaitFor([&directory] { return directory.isVisible(); }, 3000);
    // All the conditions must hold together: the window appeared within 3 seconds, its table is
    // closed, and the field DBEdit3 exists, is empty and is read-only. A field that is not found
    // gives false, not a pass.
    auto *fio = directory.findChild<QLineEdit *>(QStringLiteral("DBEdit3"));
    *inert = shown && !directory.Table1().isActive() && fio && fio->text().isEmpty() &&
             fio->isReadOnly();
    // A single box gives its bare text. No box gives an empty string, and several are joined with
    // |, so a surplus box shows up in the text the caller compares.
    return boxes.boxes().size() == 1 ? boxes.boxes().first().text
                                     : boxes.texts().join(QLatin1Char('|'));
}

} // namespace

// The program's one optional argument, and the options that are not an argument.
class TestCommandLine final : public QObject
{
    Q_OBJECT

private slots:
    void argumentNamesFileOrServer_data()
    {
        // The rows with = mark the border between the two kinds. " dbname = phones" is a server in
        // spite of its spaces, while "/home/a=b/Redezo.db" and "./x=y.db", where a slash comes
        // before the =, are files.
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("server");
        QTest::newRow("URI") << "postgresql://db.example.org/phones" << true;
        QTest::newRow("short URI") << "postgres:///phones?service=phones" << true;
        QTest::newRow("URI in capitals") << "PostgreSQL://db/phones" << true;
        QTest::newRow("keywords") << "host=db.example.org dbname=phones" << true;
        QTest::newRow("keyword with spaces") << " dbname = phones" << true;
        QTest::newRow("file") << "Redezo.db" << false;
        QTest::newRow("absolute path") << "/srv/справочник/Redezo.db" << false;
        QTest::newRow("path with = in a folder") << "/home/a=b/Redezo.db" << false;
        QTest::newRow("relative path with =") << "./x=y.db" << false;
        // The word alone is not enough: without "://" after it, this is an ordinary file name.
        QTest::newRow("path named like a URI") << "postgresql.db" << false;
    }

    void argumentNamesFileOrServer()
    {
        QFETCH(QString, argument);
        QFETCH(bool, server);
        const DirectoryLocation location = DirectoryLocation::fromArgument(argument);
        QCOMPARE(location.isServer(), server);
        QCOMPARE(location.text(), argument); // passed on unchanged
    }

    void helpIsRussian_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")};
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")};
        // The option -platform takes a value, so --help stands third here and must still be found.
        QTest::newRow("after Qt's option") << QStringList{
            QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--help")};
    }

    void helpIsRussian()
    {
        QFETCH(QStringList, arguments);
        const Run run = runProgram(arguments);
        // Help that was asked for is a success and goes to standard output; a refusal gives 2 and
        // goes to standard error.
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Использование: kelvo [СПРАВОЧНИК]")),
                 qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("postgresql://")), qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("пароль")), qPrintable(run.out));
    }

    void moreThanOneArgumentIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("count");
        QTest::newRow("two paths")
            << QStringList{QStringLiteral("a.db"), QStringLiteral("b.db")} << 2;
        // Three arguments with an expected count of 3 show that the number in the message is
        // really counted and not a fixed 2.
        QTest::newRow("a path and a connection string")
            << QStringList{QStringLiteral("a.db"), QStringLiteral("dbname=phones"),
                           QStringLiteral("c.db")}
            << 3;
        // Four words are passed but two count: -style and its value fusion belong to Qt.
        QTest::newRow("Qt's options are not counted")
            << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"),
                           QStringLiteral("a.db"), QStringLiteral("b.db")}
            << 2;
    }

    void moreThanOneArgumentIsRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, count);
        const Run run = runProgram(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QStringLiteral("можно указать только один справочник")),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("указано %1").arg(count)), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }

    // A name that is not UTF-8 would, as text, name another file: refused as the data tool
    // refuses it, before any window, and no file is made.
    void aNameThatIsNotUtf8IsRefused()
    {
        Fixture fx;
        QProcess shell;
        // The relative name is resolved in this empty folder, so a file made by mistake would be
        // found by the isEmpty() check at the end.
        shell.setWorkingDirectory(fx.dir());
        // QProcess takes its arguments as QString, which cannot carry a lone byte FF, so the
        // shell's printf makes it from octal 377. The first word after the script becomes $0, here
        // the program's path. With exec the program replaces the shell, so the exit code and the
        // streams read below are its own.
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("exec \"$0\" \"$(printf 'new\\377.db')\""),
                     QStringLiteral(KELVO_PROGRAM)});
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.exitCode(), 2);
        const QString err = QString::fromUtf8(shell.readAllStandardError());
        // After whatever Qt says on start-up.
        QVERIFY2(err.endsWith(
                     QStringLiteral("kelvo: «new\\xFF.db» — не текст в кодировке UTF-8; такое имя "
                                    "файла нельзя передать без искажения, переименуйте файл. "
                                    "Справка: kelvo --help\n")),
                 qPrintable(err));
        QCOMPARE(shell.readAllStandardOutput(), QByteArray());
        QVERIFY(QDir(fx.dir()).isEmpty());
    }

    // A path with no file behind it is told as a missing Redezo.db is, and makes no file.
    void missingFileNamedByTheArgument()
    {
        Fixture fx;
        // The start without an argument looks for Redezo.db, and this folder holds none, so both
        // starts fail for the same reason.
        const WorkingDirectory cwd(fx.dir());
        bool inert = false;
        const QString withoutArgument = startUpFailure(nullptr, &inert);
        QVERIFY(inert);
        QVERIFY2(withoutArgument.contains(QStringLiteral("Redezo.db")),
                 qPrintable(withoutArgument));

        const QString name = QStringLiteral("Отдел кадров.db");
        const QString path = fx.path(name);
        const DirectoryLocation location = DirectoryLocation::fromArgument(path);
        inert = false;
        const QString withArgument = startUpFailure(&location, &inert);
        QVERIFY(inert);
        // The expected text is derived from the first message, not spelled out: the wording may
        // change, but both ways of naming the file must keep the same one.
        QCOMPARE(withArgument, QString(withoutArgument).replace(QStringLiteral("Redezo.db"), name));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(fx.path()));
    }
};

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
