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

// A password is short; anything far longer is not one. Room for it is made once, so that no
// growing of the array leaves a copy of the first characters behind in freed memory.
constexpr qsizetype MaxBytes = 4096;

void wipe(QByteArray &secret)
{
    secret.fill('\0');
    secret.clear();
}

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
    password.reserve(MaxBytes);
    bool tooLong = false;
    for (;;) {
        char ch = 0;
        const ssize_t got = ::read(fd, &ch, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || ch == '\n')
            break;
        if (password.size() < MaxBytes)
            password.append(ch);
        else
            tooLong = true;
    }
    const char newline = '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &newline, 1);
    if (tooLong) {
        wipe(password);
        throw DataError(QStringLiteral("Введённый пароль длиннее %1 байт; это не пароль")
                            .arg(MaxBytes));
    }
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
    // Unbuffered: read straight into the array, with no copy left in the file's own buffer.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw DataError(QStringLiteral("Не удалось прочитать файл с паролем «%1» (%2)")
                            .arg(path, file.errorString()));
    QByteArray password(MaxBytes + 1, '\0');
    qsizetype size = 0;
    while (size < password.size()) {
        const qint64 got = file.read(password.data() + size, password.size() - size);
        if (got < 0) {
            wipe(password);
            throw DataError(QStringLiteral("Не удалось прочитать файл с паролем «%1» (%2)")
                                .arg(path, file.errorString()));
        }
        if (got == 0)
            break; // the end of the file, or of what a pipe had to give
        size += qsizetype(got);
    }
    if (size > MaxBytes) {
        wipe(password);
        throw DataError(QStringLiteral("Файл с паролем «%1» длиннее %2 байт; это не пароль")
                            .arg(path, QString::number(MaxBytes)));
    }
    password.truncate(size);
    stripLineEnd(password);
    return password;
}

} // namespace BindPassword
