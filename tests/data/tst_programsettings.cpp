/*
 * Checks where the session quiet period comes from: the user's file wins, the PC's file comes
 * next, and 60 seconds stands in where no usable number is given. Both settings scopes are first
 * pointed at temporary folders; each case then writes or removes kelvo.conf under them and reads
 * the value back. The last case takes its file text from the administrator's guide, so an example
 * there that stops working fails here.
 */
#include "directory/ProgramSettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// The administrator's one file for every PC, and a user's own beside it.
class TestProgramSettings final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_user.isValid() && m_system.isValid());
        // On Unix this makes QSettings look for its native files under the temporary folders,
        // keeping the settings of the machine that runs the tests out of the results. QSettings
        // objects that already exist are not affected, so it has to happen before the first case.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_user.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_system.path());
    }

    void sessionQuietPeriod_data()
    {
        QTest::addColumn<QString>("system"); // the file's [server] idle-seconds, or none
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("seconds");
        // A null string stands for no file at all: write() then only removes the old one.
        QTest::newRow("no file") << QString() << QString() << 60;
        QTest::newRow("the PC's file") << "5" << QString() << 5;
        QTest::newRow("the user's file first") << "5"
                                               << "300" << 300;
        QTest::newRow("zero keeps sessions") << "0" << QString() << 0;
        QTest::newRow("not a number") << "минута" << QString() << 60;
        QTest::newRow("negative") << "-3" << QString() << 60;
    }

    void sessionQuietPeriod()
    {
        QFETCH(QString, system);
        QFETCH(QString, user);
        QFETCH(int, seconds);
        write(m_system.path(), system);
        write(m_user.path(), user);
        QCOMPARE(ProgramSettings::sessionQuietPeriod().count(), seconds);
    }

    // The administrator's guide's file, as it stands there, sets what it says.
    void theGuidesFileIsRead()
    {
        QFile guide(QStringLiteral(KELVO_SOURCE_DIR "/docs/admin-guide.md"));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(guide.readAll());
        const QString marker =
            QStringLiteral("<!-- run by tests/data/tst_programsettings.cpp -->\n```ini\n");
        const qsizetype start = text.indexOf(marker);
        QVERIFY(start >= 0);
        const qsizetype from = start + marker.size();
        const QString block = text.mid(from, text.indexOf(QStringLiteral("```"), from) - from);
        QVERIFY(block.contains(QStringLiteral("idle-seconds=")));
        // Takes what follows the key up to the end of its line, so "idle-seconds=5" followed by
        // more lines gives "5".
        const QString seconds =
            block.section(QStringLiteral("idle-seconds="), 1).section('\n', 0, 0);
        // A user's file left by an earlier case would win over the system one written below.
        write(m_user.path(), QString());
        QDir(m_system.path()).mkpath(QStringLiteral("kelvo"));
        QFile file(m_system.path() + QStringLiteral("/kelvo/kelvo.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(block.toUtf8());
        file.close();
        // If the guide showed the default, the comparison below would pass even with the file
        // ignored.
        QVERIFY(seconds.toInt() != ProgramSettings::DefaultSessionQuietPeriod.count());
        QCOMPARE(ProgramSettings::sessionQuietPeriod().count(), seconds.toInt());
    }

private:
    static void write(const QString &root, const QString &value)
    {
        const QString path = root + QStringLiteral("/kelvo/kelvo.conf");
        QFile::remove(path);
        if (value.isNull())
            return;
        QVERIFY(QDir(root).mkpath(QStringLiteral("kelvo")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The row's name makes each file differ in size: Qt takes a file of the same size and
        // second as the one it read already.
        file.write("; " + QByteArray(QTest::currentDataTag()) +
                   "\n[server]\nidle-seconds=" + value.toUtf8() + "\n");
    }

    QTemporaryDir m_user;
    QTemporaryDir m_system;
};

QTEST_GUILESS_MAIN(TestProgramSettings)
#include "tst_programsettings.moc"
