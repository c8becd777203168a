#include "common/NewFile.h"

#include "core/DataError.h"
#include "files/StagedFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errorText(int error)
{
    return qt_error_string(error);
}

QString existsText(const QString &path)
{
    return QStringLiteral("Файл «%1» уже существует; укажите другое имя").arg(path);
}

} // namespace

NewFile::NewFile(QString path) : m_path(std::move(path)) {}

NewFile::~NewFile()
{
    discard();
}

void NewFile::fail(const QString &what, int error) const
{
    DataError::Kind kind = DataError::Kind::Engine;
    if (error == EACCES || error == EPERM || error == EROFS)
        kind = DataError::Kind::ReadOnly;
    else if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        kind = DataError::Kind::Full;
    else if (error == ENOENT || error == ENOTDIR)
        kind = DataError::Kind::NotFound;
    throw DataError(QStringLiteral("%1 «%2»: %3").arg(what, m_path, errorText(error)), kind);
}

void NewFile::refuseExisting(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        throw DataError(existsText(path));
}

void NewFile::open()
{
    refuseExisting(m_path);
    const QFileInfo info(m_path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    // Made with 0666 less the umask, as any new file, since it will stay under its final name.
    m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        const int error = errno;
        // The file systems that cannot hold unnamed files say so in these ways.
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
            fail(QStringLiteral("Не удалось создать файл"), error);
        m_staged = std::make_unique<StagedFile>(m_path);
        m_fd = ::open(QFile::encodeName(m_staged->path()).constData(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0) {
            const int failure = errno;
            m_staged.reset();
            fail(QStringLiteral("Не удалось создать файл"), failure);
        }
    }
    if (!m_file.open(m_fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        const QString text = m_file.errorString();
        discard();
        throw DataError(QStringLiteral("Не удалось создать файл «%1»: %2").arg(m_path, text));
    }
}

void NewFile::commit()
{
    if (!m_file.flush() || m_file.error() != QFileDevice::NoError) {
        const QString text = m_file.errorString();
        discard();
        throw DataError(QStringLiteral("Не удалось записать файл «%1»: %2").arg(m_path, text));
    }
    m_file.close();
    if (::fsync(m_fd) != 0) {
        const int error = errno;
        discard();
        fail(QStringLiteral("Не удалось записать файл"), error);
    }
    const QByteArray target = QFile::encodeName(m_path);
    int error = 0;
    if (!m_staged) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) !=
            0)
            error = errno;
    } else {
        try {
            if (!m_staged->place())
                error = EEXIST;
        } catch (const DataError &) {
            discard();
            throw;
        }
    }
    if (error == EEXIST) {
        discard();
        throw DataError(existsText(m_path));
    }
    if (error != 0) {
        discard();
        fail(QStringLiteral("Не удалось сохранить файл"), error);
    }
    ::close(m_fd);
    m_fd = -1;
}

void NewFile::discard()
{
    m_file.close();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_staged.reset(); // removes a named file unless it was put in place
}
