/*
 * Reads one line from the controlling terminal without showing it. ask() opens /dev/tty, has a
 * guard turn the echo off, writes the prompt and then reads byte by byte up to the line end. The
 * guard restores the settings and closes the descriptor on every return or throw after it is made.
 * The returned bytes belong to the caller, who can overwrite them with wipe().
 */
#include "common/TerminalSecret.h"

#include "core/DataError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace TerminalSecret {

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The descriptor closed, and the terminal's settings put back, however the prompt ends.
class TerminalGuard final
{
public:
    explicit TerminalGuard(int fd) : m_fd(fd) {}
    ~TerminalGuard()
    {
        if (m_restore)
            tcsetattr(m_fd, TCSAFLUSH, &m_saved);
        ::close(m_fd);
    }
    TerminalGuard(const TerminalGuard &) = delete;
    TerminalGuard &operator=(const TerminalGuard &) = delete;

    bool echoOff()
    {
        if (tcgetattr(m_fd, &m_saved) != 0)
            return false;
        termios quiet = m_saved;
        // ECHONL is cleared too, since it would echo the line end even with ECHO off.
        quiet.c_lflag &= ~tcflag_t(ECHO | ECHONL);
        // Line mode leaves the erase key to the terminal, so corrections never reach the reading
        // loop.
        quiet.c_lflag |= ICANON;
        if (tcsetattr(m_fd, TCSAFLUSH, &quiet) != 0)
            return false;
        // Set only when the settings were read and changed, so the destructor never applies
        // settings it does not have.
        m_restore = true;
        return true;
    }

private:
    int m_fd = -1;
    termios m_saved{};
    bool m_restore = false;
};

} // namespace

QByteArray ask(const QString &prompt, const QString &noTerminal)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw DataError(noTerminal + QStringLiteral(" (%1)").arg(systemText(errno)));
    TerminalGuard terminal(fd);
    if (!terminal.echoOff())
        throw DataError(QStringLiteral("Не удалось отключить эхо терминала, пароль не спрошен "
                                       "(%1)")
                            .arg(systemText(errno)));
    const QByteArray question = prompt.toUtf8();
    if (::write(fd, question.constData(), size_t(question.size())) < 0)
        throw DataError(QStringLiteral("Не удалось спросить пароль (%1)").arg(systemText(errno)));
    // Room is made once, so that no growing of the array leaves a copy of the first characters
    // behind in freed memory.
    QByteArray secret;
    secret.reserve(MaxBytes);
    bool tooLong = false;
    for (;;) {
        char ch = 0;
        const ssize_t got = ::read(fd, &ch, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || ch == '\n')
            break;
        // A longer line is still read to its end but not kept: 4096 bytes are accepted, and the
        // 4097th sets tooLong.
        if (secret.size() < MaxBytes)
            secret.append(ch);
        else
            tooLong = true;
    }
    // The user's Enter was not echoed either.
    const char newline = '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &newline, 1);
    if (tooLong) {
        wipe(secret);
        throw DataError(QStringLiteral("Введённый пароль длиннее %1 байт; это не пароль")
                            .arg(MaxBytes));
    }
    stripLineEnd(secret);
    return secret;
}

void wipe(QByteArray &secret)
{
    secret.fill('\0');
    secret.clear();
}

void stripLineEnd(QByteArray &text)
{
    // The order matters: with \n gone first, "abc\r\n" becomes "abc". Only one line end goes, so
    // "abc\n\n" keeps a \n.
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
}

} // namespace TerminalSecret
