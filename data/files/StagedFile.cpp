#include "files/StagedFile.h"

#include "core/DataError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The files the engine may keep beside a database of that name.
const char *const Companions[] = {"-journal", "-wal", "-shm"};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when path still names the file open at fd.
bool stillNamed(int fd, const QByteArray &path)
{
    struct stat open = {};
    struct stat named = {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.constData(), &named) == 0 &&
           sameFile(open, named);
}

void removeCompanions(const QByteArray &path)
{
    for (const char *suffix : Companions)
        ::unlink((path + suffix).constData());
}

QString randomSuffix()
{
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix +=
            QLatin1Char(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)]);
    return suffix;
}

void syncFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

StagedFile::StagedFile(const QString &target) : m_target(target)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(target).constData(), &info) == 0)
        throw DataError(S_ISDIR(info.st_mode)
                            ? QStringLiteral("«%1» — папка, а не файл").arg(target)
                            : QStringLiteral("Файл «%1» уже существует").arg(target));
    removeLeftovers(target);

    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = target + QLatin1String(TemporaryMark) + randomSuffix();
        const QByteArray bytes = QFile::encodeName(path);
        const int fd = ::open(bytes.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw DataError(QStringLiteral("Не удалось создать файл рядом с «%1»: %2")
                                .arg(target, systemError(errno)));
        }
        // Another run may have taken the new file for a leftover and removed it between the
        // open and the lock: then the name is no longer this file's, and another name is tried.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, bytes)) {
            m_path = path;
            m_lock = fd;
            return;
        }
        ::close(fd);
    }
    throw DataError(QStringLiteral("Не удалось создать временный файл рядом с «%1»").arg(target));
}

StagedFile::~StagedFile()
{
    discard();
}

void StagedFile::discard() noexcept
{
    if (m_lock < 0)
        return;
    if (!m_placed) {
        const QByteArray bytes = QFile::encodeName(m_path);
        removeCompanions(bytes);
        ::unlink(bytes.constData());
    }
    ::close(m_lock); // lets the lock go, after the last removal
    m_lock = -1;
}

bool StagedFile::place()
{
    const QByteArray from = QFile::encodeName(m_path);
    const QByteArray to = QFile::encodeName(m_target);
    ::fsync(m_lock); // the contents on disk before the name points at them
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
    } else {
        const int linkError = errno;
        if (linkError == EEXIST)
            return false;
        // Some file systems have no hard links; a rename that refuses to replace is as good.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) !=
            0) {
            const int renameError = errno;
            if (renameError == EEXIST)
                return false;
            throw DataError(QStringLiteral("Не удалось поставить новый файл на место «%1», не "
                                           "рискуя заменить другой файл: %2 (%3)")
                                .arg(m_target, systemError(linkError), systemError(renameError)));
        }
    }
    m_placed = true;
    syncFolder(m_target);
    return true;
}

void StagedFile::removeLeftovers(const QString &target)
{
    const QFileInfo info(target);
    const QString prefix = info.fileName() + QLatin1String(TemporaryMark);
    const qsizetype nameSize = prefix.size() + 6; // the random part
    QDir folder = info.absoluteDir();
    const QStringList names =
        folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (name.size() != nameSize)
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat stat = {};
        // Locked means that its maker is still at work.
        if (::fstat(fd, &stat) == 0 && S_ISREG(stat.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, path)) {
            removeCompanions(path);
            ::unlink(path.constData());
        }
        ::close(fd);
    }
    // A journal whose database is gone: its run was killed after removing the database.
    for (const QString &name : names) {
        if (name.size() > nameSize && name[nameSize] == QLatin1Char('-') &&
            !folder.exists(name.left(nameSize)))
            ::unlink(QFile::encodeName(folder.filePath(name)).constData());
    }
}
