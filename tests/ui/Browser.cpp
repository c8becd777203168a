/*
 * Writes a shell script named xdg-open into a temporary folder and puts that folder at the head of
 * PATH, so that a lookup made afterwards finds it first. The script appends its first argument to
 * a log, one address a line, which opened reads back; the destructor restores the old PATH.
 */
#include "Browser.h"

#include <QFile>
#include <QtGlobal>

Browser::Browser(const QByteArray &failure) : m_path(qgetenv("PATH"))
{
    const QString log = m_dir.filePath(QStringLiteral("opened"));
    QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
    if (!script.open(QIODevice::WriteOnly))
        qFatal("cannot write the stand-in opener");
    QByteArray text = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(log) + "'\n";
    if (!failure.isEmpty())
        text += "echo '" + failure + "' >&2\nexit 4\n";
    script.write(text);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
}

Browser::~Browser()
{
    qputenv("PATH", m_path);
}

QList<QUrl> Browser::opened() const
{
    QList<QUrl> urls;
    QFile log(m_dir.filePath(QStringLiteral("opened")));
    // The script creates the log on its first run, so before that the open fails and the list
    // stays empty.
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : log.readAll().split('\n'))
            if (!line.isEmpty())
                urls << QUrl(QString::fromUtf8(line));
    }
    return urls;
}
