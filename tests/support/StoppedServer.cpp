/*
 * Drives pg_ctlcluster to stop the cluster in the constructor and to start it in start() or,
 * failing that, in the destructor; each call waits for the command to end.
 */
#include "StoppedServer.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace {

void control(const char *action)
{
    const QString version = qEnvironmentVariable("PGVERSION");
    if (version.isEmpty())
        qFatal("PGVERSION is not set: run the server tests under pg_virtualenv, as scripts/test "
               "does");
    QStringList arguments{version, QStringLiteral("regress"), QString::fromLatin1(action)};
    if (qstrcmp(action, "stop") == 0)
        arguments << QStringLiteral("--mode=fast");
    if (QProcess::execute(QStringLiteral("pg_ctlcluster"), arguments) != 0)
        qFatal("pg_ctlcluster %s failed", action);
}

} // namespace

StoppedServer::StoppedServer()
{
    control("stop");
    m_stopped = true;
}

StoppedServer::~StoppedServer()
{
    start();
}

void StoppedServer::start()
{
    // Makes a second call, such as the destructor's after an explicit start(), do nothing.
    if (!m_stopped)
        return;
    control("start");
    m_stopped = false;
}
