/*
 * Runs the driver program and turns its standard output into a list of lines that tests wait for,
 * count or read. takeLines() moves complete lines from the process to m_lines, which only grows;
 * m_scanned marks how far waitForLine() has looked. count() and lines() do not read from the
 * process, so they see nothing newer than the last call that did, such as poll().
 */
#include "DriverProcess.h"

#include <QDeadlineTimer>

#include <algorithm>

DriverProcess::DriverProcess()
{
    m_process.setProgram(QStringLiteral(KELVO_RELIABILITY_DRIVER));
    // Errors go to the test's own standard error, which keeps them out of the lines read here.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

DriverProcess::~DriverProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool DriverProcess::start(const QString &folder, const QStringList &steps)
{
    m_process.setArguments(QStringList{folder} + steps);
    m_process.start();
    return m_process.waitForStarted(30000);
}

void DriverProcess::takeLines()
{
    while (m_process.canReadLine())
        m_lines << QString::fromUtf8(m_process.readLine()).chopped(1);
}

void DriverProcess::poll()
{
    m_process.waitForReadyRead(0);
    takeLines();
}

QString DriverProcess::waitForLine(const QString &prefix, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Reading comes before the check of the state, so lines written just before the process
        // ended are still found.
        takeLines();
        // Lines passed over are not looked at again: after "opened 5" and "waiting", a wait for
        // "waiting" leaves m_scanned at 2, and a later wait for "opened" skips the first line.
        for (; m_scanned < m_lines.size(); ++m_scanned) {
            if (m_lines[m_scanned].startsWith(prefix))
                return m_lines[m_scanned++];
        }
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return {};
        m_process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
    }
}

int DriverProcess::count(const QString &prefix) const
{
    return int(std::count_if(m_lines.cbegin(), m_lines.cend(),
                             [&prefix](const QString &line) { return line.startsWith(prefix); }));
}

QStringList DriverProcess::lines(const QString &prefix) const
{
    QStringList result;
    for (const QString &line : m_lines) {
        if (line.startsWith(prefix))
            result << line.mid(prefix.size());
    }
    return result;
}

void DriverProcess::send(const QByteArray &line)
{
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(10000);
}

bool DriverProcess::finish(int timeoutMs)
{
    const bool ended = m_process.waitForFinished(timeoutMs);
    m_process.waitForReadyRead(0);
    takeLines();
    if (m_process.bytesAvailable() > 0) // a last line without its line break
        m_lines << QString::fromUtf8(m_process.readAll());
    // The reason for a bad end joins the lines, so that transcript() shows it.
    if (!ended)
        m_lines << QStringLiteral("(still running)");
    else if (m_process.exitStatus() != QProcess::NormalExit)
        m_lines << QStringLiteral("(crashed: %1)").arg(m_process.errorString());
    else if (m_process.exitCode() != 0)
        m_lines << QStringLiteral("(exit code %1)").arg(m_process.exitCode());
    return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void DriverProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(30000);
    takeLines();
}
