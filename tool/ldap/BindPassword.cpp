#include "ldap/BindPassword.h"

#include "core/DataError.h"
#include "files/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace BindPassword {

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
        quiet.c_lflag &= ~tcflag_t(ECHO | ECHONL);
        quiet.c_lflag |= ICANON;
        if (tcsetattr(m_fd, TCSAFLUSH, &quiet) != 0)
            return false;
        m_restore = true;
        return true;
    }

private:
    int m_fd = -1;
    termios m_saved{};
    bool m_restore = false;
};

void stripLineEnd(QByteArray &text)
{
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
}

} // namespace

QByteArray fromTerminal(const QString &prompt)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw DataError(QStringLiteral("Пароль для -W спрашивается на терминале, а терминала "
                                       "нет (%1); для запуска по расписанию дайте файл "
                                       "с паролем ключом -y")
                            .arg(systemText(errno)));
    TerminalGuard terminal(fd);
    if (!terminal.echoOff())
        throw DataError(QStringLiteral("Не удалось отключить эхо терминала, пароль не спрошен "
                                       "(%1)")
                            .arg(systemText(errno)));
    const QByteArray question = prompt.toUtf8();
    if (::write(fd, question.constData(), size_t(question.size())) < 0)
        throw DataError(QStringLiteral("Не удалось спросить пароль (%1)").arg(systemText(errno)));
    QByteArray password;
    for (;;) {
        char ch = 0;
        const ssize_t got = ::read(fd, &ch, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || ch == '\n')
            break;
        password.append(ch);
    }
    const char newline = '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &newline, 1);
    stripLineEnd(password);
    return password;
}

QByteArray fromFile(const QString &path)
{
    // A pipe is taken too (-y <(pass show ldap), as a shell gives one); a folder or a device
    // is no password.
    const RegularFile::Type type = RegularFile::typeOf(path);
    if (type != RegularFile::Type::Regular && type != RegularFile::Type::Pipe &&
        type != RegularFile::Type::Missing)
        throw DataError(QStringLiteral("«%1» — не файл с паролем").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DataError(QStringLiteral("Не удалось прочитать файл с паролем «%1» (%2)")
                            .arg(path, file.errorString()));
    // A password is short; a file that is far longer is not one.
    constexpr qint64 MaxBytes = 4096;
    QByteArray password = file.read(MaxBytes + 1);
    if (password.size() > MaxBytes)
        throw DataError(QStringLiteral("Файл с паролем «%1» длиннее %2 байт; это не пароль")
                            .arg(path)
                            .arg(MaxBytes));
    stripLineEnd(password);
    return password;
}

} // namespace BindPassword
