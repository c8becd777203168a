#include "files/RegularFile.h"

#include "core/DataError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("папка");
    if (S_ISFIFO(mode))
        return QStringLiteral("именованный канал");
    if (S_ISSOCK(mode))
        return QStringLiteral("сокет");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("устройство");
    return QStringLiteral("не обычный файл");
}

[[noreturn]] void refuse(const QString &path, mode_t mode, const QString &what)
{
    throw DataError(
        QStringLiteral("«%1» — %2, а не %3; укажите обычный файл").arg(path, kindOf(mode), what),
        DataError::Kind::NotDirectory);
}

} // namespace

void check(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        refuse(path, info.st_mode, QStringLiteral("файл справочника"));
}

int openForReading(const QString &path)
{
    // Non-blocking, so that opening a pipe returns at once instead of waiting for a writer.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw DataError(QStringLiteral("Файл «%1» не найден").arg(path),
                            DataError::Kind::NotFound);
        throw DataError(QStringLiteral("Не удалось открыть «%1»: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse(path, info.st_mode, QStringLiteral("файл"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace RegularFile
