#include "phones/PhoneFolder.h"

#include "core/DataError.h"
#include "files/WriteFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Flushes a file or folder to the disk; the error number, or 0.
int syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

PhoneFolder::PhoneFolder(QString target, QString format)
    : m_target(QFileInfo(target).absoluteFilePath()), m_format(std::move(format))
{
    checkTarget();
    const QFileInfo info(m_target);
    const QString parent = info.absolutePath();
    // Beside the target, on its file system, so that the rename can exchange them; hidden, so
    // that a web server serving the parent does not list it. Made with 0777 less the umask,
    // as any folder, since it stays under the target's name for the web server to read.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate =
            QStringLiteral("%1/.%2.new-%3")
                .arg(parent, info.fileName(),
                     QString::number(QRandomGenerator::system()->generate64(), 36));
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) {
            m_staging = candidate;
            return;
        }
        if (errno != EEXIST)
            fail(QStringLiteral("Не удалось создать папку рядом с"), m_target, errno);
    }
    fail(QStringLiteral("Не удалось создать папку рядом с"), m_target, EEXIST);
}

PhoneFolder::~PhoneFolder()
{
    if (!m_staging.isEmpty() && !m_committed)
        QDir(m_staging).removeRecursively();
}

void PhoneFolder::fail(const QString &what, const QString &path, int error) const
{
    throw WriteFailure::ofFile(QStringLiteral("%1 «%2»").arg(what, path), error);
}

void PhoneFolder::checkTarget() const
{
    const QFileInfo info(m_target);
    if (info.isSymLink())
        throw DataError(QStringLiteral("«%1» — символическая ссылка; укажите саму папку, "
                                       "которую она заменит")
                            .arg(m_target));
    if (!info.exists())
        return;
    if (!info.isDir())
        throw DataError(QStringLiteral("«%1» — не папка; укажите папку телефонных книг")
                            .arg(m_target));
    const QDir folder(m_target);
    if (folder.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        return;
    QFile mark(folder.filePath(markName()));
    if (!mark.open(QIODevice::ReadOnly))
        throw DataError(QStringLiteral("В папке «%1» есть файлы, которые записала не эта "
                                       "команда; укажите пустую или новую папку")
                            .arg(m_target));
    const QString made = QString::fromUtf8(mark.read(64)).trimmed();
    if (made != m_format)
        throw DataError(QStringLiteral("В папке «%1» телефонные книги формата %2; укажите для "
                                       "формата %3 другую папку")
                            .arg(m_target, made, m_format));
}

void PhoneFolder::write(const QString &name, QByteArrayView bytes)
{
    const QString shown = QDir(m_target).filePath(name);
    const QString path = QDir(m_staging).filePath(name);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(QStringLiteral("Не удалось создать файл"), shown, errno);
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            ::close(fd);
            fail(QStringLiteral("Не удалось записать файл"), shown, error);
        }
        data += written;
        left -= written;
    }
    // Stored to disk by commit(), all files at once.
    if (::close(fd) != 0)
        fail(QStringLiteral("Не удалось записать файл"), shown, errno);
    ++m_files;
}

void PhoneFolder::commit()
{
    // The mark last: a folder is taken for this command's only once it is whole.
    write(markName(), m_format.toUtf8() + '\n');
    --m_files; // counts the phones' files alone
    // One flush of the file system rather than one a file: a department a file makes
    // thousands of them, and each fsync waits for the journal. Linux (5.8 on) reports a
    // file's failed write back here too.
    {
        const int fd = ::open(QFile::encodeName(m_staging).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            fail(QStringLiteral("Не удалось записать папку"), m_target, errno);
        const int error = ::syncfs(fd) == 0 ? 0 : errno;
        ::close(fd);
        if (error != 0)
            fail(QStringLiteral("Не удалось записать папку"), m_target, error);
    }
    // Checked again: something may have appeared at the target while the files were written.
    checkTarget();
    const QByteArray staging = QFile::encodeName(m_staging);
    const QByteArray target = QFile::encodeName(m_target);
    const QFileInfo info(m_target);
    QString old; // where the old folder ends up, to be removed
    if (info.exists()) {
        if (::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, target.constData(),
                        RENAME_EXCHANGE) == 0) {
            old = m_staging;
        } else if (errno == EINVAL || errno == ENOSYS) {
            // A file system that cannot exchange: the old folder is moved aside first, which
            // leaves a moment without the folder rather than a moment of mixed files.
            old = m_staging + QStringLiteral(".old");
            if (::rename(target.constData(), QFile::encodeName(old).constData()) != 0)
                fail(QStringLiteral("Не удалось заменить папку"), m_target, errno);
            if (::rename(staging.constData(), target.constData()) != 0) {
                const int error = errno;
                ::rename(QFile::encodeName(old).constData(), target.constData());
                fail(QStringLiteral("Не удалось заменить папку"), m_target, error);
            }
        } else {
            fail(QStringLiteral("Не удалось заменить папку"), m_target, errno);
        }
    } else if (::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, target.constData(),
                           RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY)
            throw DataError(QStringLiteral("Папка «%1» появилась, пока писались телефонные "
                                           "книги; повторите команду")
                                .arg(m_target));
        fail(QStringLiteral("Не удалось сохранить папку"), m_target, errno);
    }
    m_committed = true;
    if (const int error = syncPath(info.absolutePath(), O_RDONLY | O_DIRECTORY))
        fail(QStringLiteral("Не удалось записать папку"), info.absolutePath(), error);
    // The old books: gone from the web server's view already, so a failure here harms no
    // phone, and the next run's folder is made under another name.
    if (!old.isEmpty())
        QDir(old).removeRecursively();
}
