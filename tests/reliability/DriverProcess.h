#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A second instance of the directory running in its own process (kelvo_reliability_driver),
// performing the steps it is given and reporting each completed one as a line of output.
class DriverProcess final
{
public:
    DriverProcess();
    ~DriverProcess();
    DriverProcess(const DriverProcess &) = delete;
    DriverProcess &operator=(const DriverProcess &) = delete;

    bool start(const QString &folder, const QStringList &steps);
    // Waits for the next line starting with prefix, after the line last waited for; returns it,
    // or a null string when the process ended or the time ran out first.
    QString waitForLine(const QString &prefix, int timeoutMs = 60000);
    // Number of lines read so far that start with prefix.
    int count(const QString &prefix) const;
    // Lines read so far that start with prefix, the prefix removed.
    QStringList lines(const QString &prefix) const;
    // Reads whatever output is waiting, without blocking.
    void poll();
    // Sends one line to the process's standard input (to end a "wait" or a "hold").
    void send(const QByteArray &line);
    // Waits for the process to end; true when it ended normally with exit code 0.
    bool finish(int timeoutMs = 120000);
    // Ends the process at once with SIGKILL, as a crash or a power switch would.
    void kill();
    QProcess::ProcessState state() const { return m_process.state(); }
    // Everything read so far, for failure messages.
    QString transcript() const { return m_lines.join(QLatin1Char('\n')); }

private:
    void takeLines();

    QProcess m_process;
    QStringList m_lines;
    int m_scanned = 0;
};
