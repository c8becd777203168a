/*
 * Runs the server's programs for the tests under an account they accept. Each operation looks the
 * account up afresh: a test run as root changes to the postgres account, any other keeps its own
 * ids. The lookup happens in the test process, and its result is copied into the code that runs
 * between fork and exec, where the ids are changed and the death signal is armed.
 */
#include "PostgresAccount.h"

#include <QProcess>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

struct Ids
{
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    // True without a lookup when no change of account is needed; false only for root without a
    // postgres account, when uid and gid stay 0.
    bool found = false;
};

// Looked up before the fork: the child may only make plain system calls.
Ids postgresIds()
{
    Ids ids;
    ids.switchUser = geteuid() == 0;
    if (!ids.switchUser) {
        ids.found = true;
        return ids;
    }
    if (const passwd *pw = getpwnam("postgres")) {
        ids.uid = pw->pw_uid;
        ids.gid = pw->pw_gid;
        ids.found = true;
    }
    return ids;
}

} // namespace

bool PostgresAccount::available(QString *why)
{
    if (postgresIds().found)
        return true;
    if (why)
        *why = QStringLiteral("the tests run as root, and there is no account \"postgres\" to run "
                              "the server's programs as (Debian's postgresql package makes it)");
    return false;
}

void PostgresAccount::prepare(QProcess &process, int deathSignal)
{
    const Ids ids = postgresIds();
    const pid_t parent = getpid();
    process.setChildProcessModifier([ids, deathSignal, parent] {
        if (ids.switchUser) {
            // The order matters: setuid gives up root, after which the groups could no longer be
            // changed. setgroups drops root's supplementary groups.
            if (setgroups(1, &ids.gid) != 0 || setgid(ids.gid) != 0 || setuid(ids.uid) != 0)
                _exit(126);
        }
        // Set after the change of account, which would clear it.
        prctl(PR_SET_PDEATHSIG, deathSignal);
        if (getppid() != parent)
            _exit(125); // the test ended before the signal was armed
    });
}

bool PostgresAccount::giveAway(const QString &path)
{
    const Ids ids = postgresIds();
    if (!ids.switchUser)
        return true;
    return ids.found && chown(path.toLocal8Bit().constData(), ids.uid, ids.gid) == 0;
}

bool PostgresAccount::run(const QString &program, const QStringList &arguments,
                          const QString &workingDirectory, QString *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(workingDirectory);
    prepare(process, SIGKILL);
    process.start(program, arguments);
    const bool finished = process.waitForStarted() && process.waitForFinished(timeoutMs);
    if (output) {
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
        if (!finished)
            *output +=
                QStringLiteral(" [%1 did not finish: %2]").arg(program, process.errorString());
    }
    // A program that ran out of time is killed and waited for here, before the QProcess goes out
    // of scope.
    if (!finished) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
