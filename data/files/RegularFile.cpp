/*
 * Tells what is at a path from the mode bits the system reports, and turns away what is no plain
 * file with a DataError that names what was found. The checks by path look before the engine opens
 * the file, while openForReading() opens first and then asks the descriptor, so its answer is
 * about the very file it returns. Both ways share typeOfMode() for the type and nameOf() for its
 * noun.
 */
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

Type typeOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return Type::Regular;
    if (S_ISDIR(mode))
        return Type::Folder;
    if (S_ISFIFO(mode))
        return Type::Pipe;
    if (S_ISSOCK(mode))
        return Type::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Type::Device;
    return Type::Other;
}

// The type as a noun; other is what a type without a name of its own is called.
QString nameOf(Type type, const QString &other)
{
    // Regular, Missing and Other have no noun here, so each caller's own words stand in for them.
    switch (type) {
    case Type::Folder:
        return QStringLiteral("папка");
    case Type::Pipe:
        return QStringLiteral("именованный канал");
    case Type::Socket:
        return QStringLiteral("сокет");
    case Type::Device:
        return QStringLiteral("устройство");
    default:
        return other;
    }
}

// Throws on every call, so a caller must release what it holds first. A folder given as «X» with
// «файл» reads «X» — папка, а не файл.
[[noreturn]] void refuse(const QString &path, Type type, const QString &what)
{
    throw DataError(QStringLiteral("«%1» — %2, а не %3; укажите обычный файл")
                        .arg(path, nameOf(type, QStringLiteral("не обычный файл")), what),
                    DataError::Kind::NotDirectory);
}

} // namespace

Type typeOf(const QString &path)
{
    // lstat's answer for the link itself would refuse a link to a proper file; stat follows it.
    struct stat info = {};
    // Any failure of stat reads as Missing, a link to nothing included, so both checks let such a
    // path pass.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return Type::Missing;
    return typeOfMode(info.st_mode);
}

void check(const QString &path)
{
    const Type type = typeOf(path);
    if (type != Type::Missing && type != Type::Regular)
        refuse(path, type, QStringLiteral("файл справочника"));
}

void checkToOpen(const QString &path)
{
    const Type type = typeOf(path);
    if (type == Type::Missing || type == Type::Regular)
        return; // a missing file is for the engine to report
    if (type == Type::Folder)
        throw DataError(QStringLiteral("«%1» — папка, а не файл справочника. Переименуйте или "
                                       "уберите эту папку и положите на её место файл "
                                       "справочника")
                            .arg(path),
                        DataError::Kind::NotDirectory);
    throw DataError(QStringLiteral("«%1» — %2, а не обычный файл; справочник может храниться "
                                   "только в обычном файле. Уберите «%1» и положите на его место "
                                   "файл справочника")
                        .arg(path, nameOf(type, QStringLiteral("не файл"))),
                    DataError::Kind::NotDirectory);
}

int openForReading(const QString &path)
{
    // Non-blocking, so that opening a pipe returns at once instead of waiting for a writer.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Kept at once, since building the message may make calls that change errno.
        const int error = errno;
        if (error == ENOENT)
            throw DataError(QStringLiteral("Файл «%1» не найден").arg(path),
                            DataError::Kind::NotFound);
        throw DataError(QStringLiteral("Не удалось открыть «%1»: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    struct stat info = {};
    // A folder opens for reading without an error, so it is caught only here. If fstat itself
    // fails, the zeroed mode matches no type and is told as Other.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse(path, typeOfMode(info.st_mode), QStringLiteral("файл"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Blocking mode is back by now, so the caller reads the descriptor as an ordinary one.
    return fd;
}

} // namespace RegularFile
