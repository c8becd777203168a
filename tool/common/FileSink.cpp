/*
 * Passes what is written to the device straight to a file descriptor, continuing after short
 * writes, and keeps the first refusal as a DataError that the owner can throw later.
 */
#include "common/FileSink.h"

#include "files/WriteFailure.h"

#include <cerrno>
#include <unistd.h>

bool FileSink::open(int fd)
{
    m_fd = fd;
    m_failure.reset();
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 FileSink::readData(char *, qint64)
{
    return -1;
}

qint64 FileSink::writeData(const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const ssize_t step = ::write(m_fd, data + written, size_t(size - written));
        if (step >= 0) {
            written += step;
            continue;
        }
        const int error = errno;
        // A signal that interrupts write() before any byte is taken is no failure; the same
        // remainder is tried again.
        if (error == EINTR)
            continue;
        if (!m_failure) {
            m_failure = WriteFailure::ofFile(
                QStringLiteral("Не удалось записать файл «%1»").arg(m_name), error);
            setErrorString(m_failure->message());
        }
        return -1;
    }
    return written;
}
