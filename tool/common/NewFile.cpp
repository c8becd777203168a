/*
 * Builds a file out of sight and gives it its name only at the end. open() makes an unnamed file
 * in the target's folder, or a staged one where that is not supported, and hands its descriptor to
 * the sink that write() and device() share. commit() throws the sink's first refusal if there was
 * one, otherwise syncs the file and puts it in place. A failed commit() and the destructor both go
 * through discard().
 */
#include "common/NewFile.h"

#include "core/DataError.h"
#include "files/StagedFile.h"
#include "files/WriteFailure.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString existsText(const QString &path)
{
    return QStringLiteral("Файл «%1» уже существует; укажите другое имя").arg(path);
}

} // namespace

NewFile::NewFile(QString path) : m_path(std::move(path)), m_sink(m_path) {}

NewFile::~NewFile()
{
    discard();
}

void NewFile::fail(const QString &what, int error) const
{
    throw WriteFailure::ofFile(QStringLiteral("%1 «%2»").arg(what, m_path), error);
}

void NewFile::refuseExisting(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a link to nothing, so links are asked about
    // separately.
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
            // Kept before the staged file is dropped, since removing it may change errno.
            const int failure = errno;
            m_staged.reset();
            fail(QStringLiteral("Не удалось создать файл"), failure);
        }
    }
    m_sink.open(m_fd);
}

void NewFile::write(QByteArrayView bytes)
{
    if (m_sink.write(bytes.data(), bytes.size()) == bytes.size())
        return;
    checkWrites();
    throw DataError(
        QStringLiteral("Не удалось записать файл «%1»: %2").arg(m_path, m_sink.errorString()));
}

void NewFile::checkWrites() const
{
    if (m_sink.failure())
        throw *m_sink.failure();
}

void NewFile::commit()
{
    if (m_sink.failure()) {
        const DataError failure = *m_sink.failure();
        discard();
        throw failure;
    }
    m_sink.close();
    // The bytes must be on the disk before the name appears, or a crash could leave a file of that
    // name with part of its text missing.
    if (::fsync(m_fd) != 0) {
        const int error = errno;
        discard();
        fail(QStringLiteral("Не удалось записать файл"), error);
    }
    const QByteArray target = QFile::encodeName(m_path);
    int error = 0;
    if (!m_staged) {
        // An unnamed file is linked through its entry in /proc, for descriptor 7
        // "/proc/self/fd/7". AT_SYMLINK_FOLLOW makes linkat() link the open file rather than that
        // entry, and linkat() fails with EEXIST instead of replacing a file.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) !=
            0)
            error = errno;
    } else {
        try {
            // A taken name is turned into EEXIST, so that both ways of placing the file end in the
            // same message.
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
    m_sink.close();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_staged.reset(); // removes a named file unless it was put in place
}
