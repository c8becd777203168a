#include "Fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The menu entry's command line as the desktop runs it, with %f standing for the file chosen
// in "open with", or for nothing from the menu.
QStringList menuCommand(const QString &file)
{
    QFile entry(QStringLiteral(KELVO_SOURCE_DIR "/resources/org.example.Kelvo.desktop"));
    if (!entry.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(entry.readAll());
    const QRegularExpressionMatch exec =
        QRegularExpression(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption)
            .match(text);
    QStringList words = exec.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (qsizetype i = words.size() - 1; i >= 0; --i) {
        if (words[i] != QLatin1String("%f"))
            continue;
        if (file.isEmpty())
            words.removeAt(i);
        else
            words[i] = file;
    }
    return words;
}

// The lines of the service file that the administrator's guide gives.
QStringList guideService()
{
    QFile guide(QStringLiteral(KELVO_SOURCE_DIR "/docs/admin-guide.md"));
    if (!guide.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(guide.readAll());
    const QString marker =
        QStringLiteral("<!-- run by tests/server/tst_menustart.cpp -->\n```ini\n");
    const qsizetype start = text.indexOf(marker);
    if (start < 0)
        return {};
    const qsizetype from = start + marker.size();
    return text.mid(from, text.indexOf(QStringLiteral("```"), from) - from)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A directory file made by the data tool.
bool makeDirectoryFile(const QString &path)
{
    QProcess make;
    make.start(QStringLiteral(KELVO_DATA), {QStringLiteral("demo"), QStringLiteral("5"), path});
    return make.waitForFinished(30000) && make.exitStatus() == QProcess::NormalExit &&
           make.exitCode() == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether the process holds the file open (SQLite keeps the directory's file open while the
// table is).
bool holdsOpen(qint64 pid, const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System)) {
        if (fd.symLinkTarget() == canonical)
            return true;
    }
    return false;
}

int kelvoSessions(const QString &dir)
{
    return Fixture::select(dir, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                               "datname = current_database() AND "
                                               "application_name = 'kelvo'"))
        .value(0)
        .value(0)
        .toInt();
}

} // namespace

// The package's menu entry, run as the desktop runs it: the organisation's directory where the
// administrator named it in the system-wide service file, a file given by "open with", the
// working folder's directory file, and a sentence where there is none.
class TestMenuStart final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_home.isValid() && m_system.isValid() && m_folder.isValid());
        m_process.setProgram(QStringLiteral(KELVO_PROGRAM));
        m_process.setWorkingDirectory(m_folder.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.remove(QStringLiteral("PGSERVICEFILE"));
        env.remove(QStringLiteral("PGSERVICE"));
        env.insert(QStringLiteral("PGSYSCONFDIR"), m_system.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        m_process.setProcessEnvironment(env);
    }

    void cleanup()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
        QFile::remove(m_system.filePath(QStringLiteral("pg_service.conf")));
        QFile::remove(m_home.filePath(QStringLiteral(".pg_service.conf")));
        QFile::remove(m_folder.filePath(QStringLiteral("Redezo.db")));
    }

    void serviceNamesTheOrganisationsDirectory_data()
    {
        QTest::addColumn<QString>("serviceFile");
        QTest::newRow("the PC's file") << QStringLiteral("system");
        QTest::newRow("the user's file") << QStringLiteral("home");
    }

    // The service wins over a directory file in the working folder.
    void serviceNamesTheOrganisationsDirectory()
    {
        QFETCH(QString, serviceFile);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко"})});
        QVERIFY(makeDirectoryFile(m_folder.filePath(QStringLiteral("Redezo.db"))));
        // The administrator's guide's service, led to this run's server and database.
        QByteArray service = "# the organisation's directory\n";
        for (const QString &line : guideService()) {
            const QString key = line.section(QLatin1Char('='), 0, 0);
            if (key == QLatin1String("host"))
                service += "host=" + qgetenv("PGHOST") + '\n';
            else if (key == QLatin1String("port"))
                service += "port=" + qgetenv("PGPORT") + '\n';
            else if (key == QLatin1String("dbname"))
                service += dir.toUtf8() + '\n';
            else if (key == QLatin1String("sslmode"))
                service += "sslmode=disable\n"; // the test's server has no certificate
            else
                service += line.toUtf8() + '\n';
        }
        QVERIFY(service.contains("[kelvo]\n"));
        const QString path = serviceFile == QLatin1String("system")
                                 ? m_system.filePath(QStringLiteral("pg_service.conf"))
                                 : m_home.filePath(QStringLiteral(".pg_service.conf"));
        QVERIFY(writeFile(path, "[other]\ndbname=nothing\n\n  " + service));
        QCOMPARE(kelvoSessions(dir), 0);
        const QStringList command = menuCommand(QString());
        QCOMPARE(command, QStringList{QStringLiteral("kelvo")});
        m_process.setArguments(command.mid(1));
        m_process.start();
        QVERIFY(m_process.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(kelvoSessions(dir), 1, 15000);
        QCOMPARE(m_process.state(), QProcess::Running);
    }

    // "Open with" gives the file; without a service the working folder's file is opened.
    void fileFromOpenWithOrTheFolder_data()
    {
        QTest::addColumn<bool>("openWith");
        QTest::newRow("open with") << true;
        QTest::newRow("the working folder") << false;
    }

    void fileFromOpenWithOrTheFolder()
    {
        QFETCH(bool, openWith);
        QTemporaryDir elsewhere;
        const QString file = openWith ? elsewhere.filePath(QStringLiteral("Сотрудники.db"))
                                      : m_folder.filePath(QStringLiteral("Redezo.db"));
        QVERIFY(makeDirectoryFile(file));
        // A service of another name changes nothing.
        QVERIFY(writeFile(m_system.filePath(QStringLiteral("pg_service.conf")),
                          "[kelvo-test]\ndbname=nothing\n"));
        const QStringList command = menuCommand(openWith ? file : QString());
        m_process.setArguments(command.mid(1));
        m_process.start();
        QVERIFY(m_process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(m_process.processId(), file), 15000);
    }

    // Nothing found: one sentence on how to make or name a directory, in the program's box and
    // on the standard error, and no window over nothing.
    void noDirectoryFound()
    {
        QVERIFY(writeFile(m_system.filePath(QStringLiteral("pg_service.conf")),
                          "[kelvo-old]\ndbname=nothing\n"));
        m_process.setArguments(menuCommand(QString()).mid(1));
        m_process.start();
        QVERIFY(m_process.waitForStarted());
        QString output;
        QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(m_process.readAllStandardError()))
                                     .contains(QLatin1String("kelvo:")),
                                 15000);
        QTest::qWait(200);
        output += QString::fromUtf8(m_process.readAllStandardError());
        // The program's own lines (the offscreen platform may add its own notes).
        QStringList said;
        for (const QString &line : output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("kelvo:")))
                said << line;
        }
        QCOMPARE(said.size(), 1);
        const QString &sentence = said.first();
        QVERIFY2(sentence.startsWith(QStringLiteral("kelvo: Справочник не найден")),
                 qPrintable(sentence));
        QVERIFY2(sentence.contains(QStringLiteral("kelvo-data create Redezo.db")),
                 qPrintable(sentence));
        QVERIFY2(sentence.contains(QStringLiteral("«kelvo» в pg_service.conf")),
                 qPrintable(sentence));
        QVERIFY2(sentence.contains(m_folder.path()), qPrintable(sentence));
        QVERIFY(!QFile::exists(m_folder.filePath(QStringLiteral("Redezo.db"))));
        QCOMPARE(m_process.state(), QProcess::Running); // the box waits for its OK
    }

private:
    QTemporaryDir m_home;
    QTemporaryDir m_system;
    QTemporaryDir m_folder;
    QProcess m_process;
};

QTEST_GUILESS_MAIN(TestMenuStart)
#include "tst_menustart.moc"
