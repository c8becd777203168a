#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// The account that the server's programs (postgres, pgbouncer, initdb) run as in the tests:
// they refuse root, so a test run as root (as CI runs them) starts them as Debian's postgres
// account; anyone else runs them as himself.
class PostgresAccount final
{
public:
    // Whether the programs can be run: false, with why, when root has no postgres account.
    static bool available(QString *why);
    // Makes the process start as the account, and get that signal when the test process ends,
    // so that a test that crashed leaves no server of its own running.
    static void prepare(QProcess &process, int deathSignal);
    // Gives a file or folder made by the test to the account, so that the programs may read
    // and write it; nothing to do when the test does not run as root.
    static bool giveAway(const QString &path);
    // Runs a program as the account to its end, in that working folder. True when it ended with
    // 0; *output gets what it wrote to either stream.
    static bool run(const QString &program, const QStringList &arguments,
                    const QString &workingDirectory, QString *output, int timeoutMs = 60000);
};
