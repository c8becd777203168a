/*
 * Mounts a tmpfs of a set size on a folder for the object's lifetime and uses up its space with a
 * single filler file. Filling grows that file until a write falls short; giving space back
 * truncates it, and clearing deletes it.
 */
#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

SmallDisk::SmallDisk(const QString &folder, int kilobytes) : m_folder(folder)
{
    QDir().mkpath(folder);
    m_mounted = QProcess::execute(QStringLiteral("mount"),
                                  {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                   QStringLiteral("-o"), QStringLiteral("size=%1k").arg(kilobytes),
                                   QStringLiteral("tmpfs"), folder}) == 0;
}

SmallDisk::~SmallDisk()
{
    // Lazily, so that a file still open cannot keep the mount behind.
    if (m_mounted)
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
}

QString SmallDisk::fillerPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("filler"));
}

bool SmallDisk::fill(qint64 leaveFree)
{
    QFile filler(fillerPath());
    // Unbuffered, so that a full disk shows at the write itself and ends the loop below; a partly
    // written block ends it too.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    release(leaveFree);
    return true;
}

void SmallDisk::release(qint64 bytes)
{
    QFile filler(fillerPath());
    filler.resize(qMax<qint64>(0, filler.size() - bytes));
}

void SmallDisk::clear()
{
    QFile::remove(fillerPath());
}
