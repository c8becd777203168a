#include "ldap/BindPassword.h"

#include "common/TerminalSecret.h"
#include "core/DataError.h"
#include "files/RegularFile.h"

#include <QFile>

namespace BindPassword {

QByteArray fromTerminal(const QString &prompt)
{
    return TerminalSecret::ask(prompt,
                               QStringLiteral("Пароль для -W спрашивается на терминале, а "
                                              "терминала нет; для запуска по расписанию дайте "
                                              "файл с паролем ключом -y"));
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
    QByteArray password(TerminalSecret::MaxBytes + 1, '\0');
    qsizetype size = 0;
    while (size < password.size()) {
        const qint64 got = file.read(password.data() + size, password.size() - size);
        if (got < 0) {
            TerminalSecret::wipe(password);
            throw DataError(QStringLiteral("Не удалось прочитать файл с паролем «%1» (%2)")
                                .arg(path, file.errorString()));
        }
        if (got == 0)
            break; // the end of the file, or of what a pipe had to give
        size += qsizetype(got);
    }
    if (size > TerminalSecret::MaxBytes) {
        TerminalSecret::wipe(password);
        throw DataError(QStringLiteral("Файл с паролем «%1» длиннее %2 байт; это не пароль")
                            .arg(path, QString::number(TerminalSecret::MaxBytes)));
    }
    password.truncate(size);
    TerminalSecret::stripLineEnd(password);
    return password;
}

} // namespace BindPassword
