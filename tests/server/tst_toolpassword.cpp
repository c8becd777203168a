#include "Fixture.h"
#include "NoStoredPassword.h"
#include "ServerAccount.h"

#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

// What the tool asks on the terminal, and what the server's account has for a password.
const QByteArray Prompt = QByteArrayLiteral("Пароль пользователя ");
const QString RightPassword = QStringLiteral("Вер'ный пароль 1");

// Much longer than a connection takes, and still short of the test's own bound.
constexpr int AnswerMs = 20000;

struct TerminalRun
{
    int code = -1;
    QByteArray output; // the terminal's, the prompts and both streams of the tool
    int prompts = 0;
    bool ended = false;
};

QStringList exportArguments(const QString &csv, const QString &directory)
{
    return {QStringLiteral("export"), csv, QStringLiteral("--from"), directory};
}

// The tool on a terminal of its own (script gives it a pseudo-terminal as its controlling one),
// answered with answer at its first prompt. A prompt after that gets an empty line, which ends
// the run instead of leaving it waiting, and is counted.
TerminalRun onTerminal(const QStringList &arguments, const QString &answer)
{
    QStringList quoted;
    for (QString word : QStringList{QStringLiteral(KELVO_DATA_PROGRAM)} + arguments)
        quoted << QLatin1Char('\'') + word.replace(QLatin1Char('\''), QLatin1String("'\\''")) +
                      QLatin1Char('\'');
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("script"), {QStringLiteral("-qec"), quoted.join(QLatin1Char(' ')),
                                            QStringLiteral("/dev/null")});
    TerminalRun run;
    if (!script.waitForStarted(AnswerMs))
        return run;
    while (script.state() != QProcess::NotRunning) {
        if (!script.waitForReadyRead(AnswerMs) && script.state() != QProcess::NotRunning)
            break;
        run.output += script.readAll();
        const int prompts = int(run.output.count(Prompt));
        for (; run.prompts < prompts; ++run.prompts)
            script.write(run.prompts == 0 ? answer.toUtf8() + '\n' : QByteArray("\n"));
    }
    run.ended = script.state() == QProcess::NotRunning || script.waitForFinished(AnswerMs);
    if (!run.ended) {
        script.kill();
        script.waitForFinished();
    }
    run.output += script.readAll();
    run.prompts = int(run.output.count(Prompt));
    run.code = script.exitCode();
    return run;
}

} // namespace

// The data tool asks for a server's password that libpq finds nowhere as psql does: on the
// terminal, without echo, once; with no terminal it says where the password belongs instead.
class TestToolPassword : public QObject
{
    Q_OBJECT

private slots:
    void asksOnTheTerminalOnce_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("words");
        QTest::newRow("the right password") << RightPassword << 0 << QString();
        // Refused with the server's words, as one from PGPASSWORD is, and not asked again.
        QTest::newRow("a wrong password")
            << QStringLiteral("Чужой пароль 2") << 1
            << QStringLiteral("password authentication failed");
        QTest::newRow("no answer") << QString() << 1 << QStringLiteral("пароль не введён");
    }

    void asksOnTheTerminalOnce()
    {
        QFETCH(QString, answer);
        QFETCH(int, code);
        QFETCH(QString, words);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "Кадры", "x", "Иванов"})});
        const ServerAccount account(dir, RightPassword);
        const NoStoredPassword noStoredPassword;
        const QString csv = fx.path(QStringLiteral("staff.csv"));

        const TerminalRun run = onTerminal(exportArguments(csv, account.connectionString()), answer);
        const QString output = QString::fromUtf8(run.output);
        QVERIFY2(run.ended, qPrintable(output));
        QVERIFY2(run.output.startsWith(Prompt + account.name().toUtf8() + " к базе данных"),
                 qPrintable(output));
        QVERIFY2(run.prompts == 1, qPrintable(output));
        QVERIFY2(run.code == code, qPrintable(output));
        if (!answer.isEmpty())
            QVERIFY2(!output.contains(answer), qPrintable(output));
        if (code == 0) {
            QFile written(csv);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QVERIFY(written.readAll().contains("Иванов"));
            return;
        }
        QVERIFY2(output.contains(QStringLiteral("kelvo-data: Не удалось подключиться к")),
                 qPrintable(output));
        QVERIFY2(output.contains(words), qPrintable(output));
        QVERIFY(!QFile::exists(csv));
    }

    // Run by cron, a unit or a script: nothing is asked, and the sentence says where libpq
    // takes a password from.
    void withoutATerminalSaysWhereThePasswordGoes_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("input from /dev/null") << QStringList();
        QTest::newRow("no controlling terminal")
            << QStringList{QStringLiteral("setsid"), QStringLiteral("--wait")};
    }

    void withoutATerminalSaysWhereThePasswordGoes()
    {
        QFETCH(QStringList, command);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "Кадры", "x", "Иванов"})});
        const ServerAccount account(dir, RightPassword);
        const NoStoredPassword noStoredPassword;
        const QString csv = fx.path(QStringLiteral("staff.csv"));

        command << QStringLiteral(KELVO_DATA_PROGRAM)
                << exportArguments(csv, account.connectionString());
        QProcess tool;
        tool.setStandardInputFile(QProcess::nullDevice());
        tool.start(command.takeFirst(), command);
        QVERIFY2(tool.waitForFinished(AnswerMs), "the tool waited for an answer");
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(out.isEmpty(), qPrintable(out));
        QVERIFY2(err.startsWith(QStringLiteral("kelvo-data: Не удалось подключиться к")),
                 qPrintable(err));
        for (const QString &word :
             {QStringLiteral("сервер требует пароль пользователя ") + account.name(),
              QStringLiteral("терминала"), QStringLiteral("~/.pgpass"),
              QStringLiteral("PGPASSFILE"), QStringLiteral("PGPASSWORD")})
            QVERIFY2(err.contains(word), qPrintable(err));
        QVERIFY(!QFile::exists(csv));
    }
};

QTEST_GUILESS_MAIN(TestToolPassword)
#include "tst_toolpassword.moc"
