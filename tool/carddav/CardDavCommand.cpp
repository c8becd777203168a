/*
 * Turns the command line of carddav into options for AddressBookPublish::run and reports the
 * counts it returns. publish first checks the arguments, each mistake ending in a usage error, and
 * only then asks for or reads the password, so nobody types one for a call that is going to be
 * refused. The password becomes the value of a Basic Authorization header, and the working buffers
 * it passes through here are wiped with TerminalSecret::wipe on the way. A DataError from the run
 * goes on to the caller after that wiping.
 */
#include "carddav/CardDavCommand.h"

#include "carddav/AddressBookPublish.h"
#include "cli/CommandContext.h"
#include "common/TerminalSecret.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "ldap/BindPassword.h"

#include <QHostAddress>
#include <QUrl>

namespace CardDavCommand {

namespace {

// Whether the host is this machine itself, where a password sent in clear leaves no machine.
bool isLoopback(const QString &host)
{
    // localhost is compared as text because QHostAddress parses literal addresses only and looks
    // no name up. Any other name gives a null address and counts as remote, even if it resolves to
    // this machine.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

int publish(CommandContext &tool, const ToolCall &call)
{
    const QString urlText = call.arguments.first();
    // StrictMode rejects malformed text where the default mode would try to repair it, so a
    // mistyped address is reported and not quietly changed.
    const QUrl url(urlText, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return tool.usageError(QStringLiteral("«%1» — не адрес адресной книги: нужен адрес "
                                              "https://сервер/путь/к/книге/")
                                   .arg(urlText));
    if (!url.userInfo().isEmpty())
        return tool.usageError(QStringLiteral("имя и пароль в адресе не принимаются: имя — "
                                              "--user, пароль — -W или -y ФАЙЛ"));
    // Whether --user was given is kept apart from its value, so an empty name is reported as a
    // mistake and not taken for a run without a login.
    const bool hasUser = call.has(QStringLiteral("user"));
    const QString user = call.option(QStringLiteral("user"));
    const bool ask = call.has(QStringLiteral("ask-password"));
    const bool file = call.has(QStringLiteral("password-file"));
    if (ask && file)
        return tool.usageError(QStringLiteral("пароль берётся либо с терминала (-W), либо из "
                                              "файла (-y), но не оттуда и оттуда сразу"));
    // In Basic credentials the first colon ends the name: a name a:b with the password c would be
    // read by the server as name a and password b:c.
    if (hasUser && (user.isEmpty() || user.contains(QLatin1Char(':'))))
        return tool.usageError(QStringLiteral("имя для входа (--user) не пустое и без «:»"));
    if (hasUser && !ask && !file)
        return tool.usageError(QStringLiteral("для --user нужен пароль: -W (спросить) или "
                                              "-y ФАЙЛ; в командной строке пароль не "
                                              "принимается"));
    if (!hasUser && (ask || file))
        return tool.usageError(QStringLiteral("пароль нужен только вместе с --user ИМЯ"));
    // Basic authentication shows the password to anyone on the way: only over TLS, or to this
    // machine itself.
    if (hasUser && scheme != QLatin1String("https") && !isLoopback(url.host()))
        return tool.usageError(QStringLiteral("пароль по http:// ушёл бы по сети открытым: "
                                              "с --user адрес — https://, или http:// только "
                                              "к этой же машине (localhost, 127.0.0.1, ::1)"));

    AddressBookPublish::Options options;
    options.url = url;
    options.from = DirectoryLocation::fromArgument(
        call.option(QStringLiteral("from"), SubscriberRecord::fileName()));
    options.caFile = call.option(QStringLiteral("ca-file"));
    if (call.has(QStringLiteral("ca-file")) && scheme != QLatin1String("https"))
        return tool.usageError(QStringLiteral("--ca-file — только для адреса https://"));
    // Declared outside the try block, as options is, so that the handler can wipe both when the
    // password cannot be read or the run fails.
    QByteArray password;
    AddressBookPublish::Result result;
    try {
        if (hasUser) {
            password = ask ? BindPassword::fromTerminal(
                                 QStringLiteral("Пароль CardDAV для «%1»: ").arg(user))
                           : BindPassword::fromFile(call.option(QStringLiteral("password-file")));
            QByteArray credentials;
            // The full size is reserved before the password goes in: growing later would move the
            // bytes to a new buffer and leave the old one behind unwiped. A name of 4 bytes and a
            // password of 5 need 4 + 5 + 1 = 10.
            credentials.reserve(user.toUtf8().size() + password.size() + 1);
            credentials += user.toUtf8();
            credentials += ':';
            credentials += password;
            TerminalSecret::wipe(password);
            // Base64 turns every 3 bytes, or a remainder of 1 or 2, into 4 characters, and the
            // scheme word with its space adds 6: 10 bytes give (10 + 2) / 3 * 4 + 6 = 22.
            options.authorization.reserve((credentials.size() + 2) / 3 * 4 + 6);
            options.authorization += "Basic ";
            QByteArray encoded = credentials.toBase64();
            TerminalSecret::wipe(credentials);
            options.authorization += encoded;
            TerminalSecret::wipe(encoded);
        }
        result = AddressBookPublish::run(options, tool.progress(QStringLiteral("Карточки")));
    } catch (const DataError &) {
        TerminalSecret::wipe(password);
        TerminalSecret::wipe(options.authorization);
        throw;
    }
    // run has returned and its client is gone, so the header value is no longer needed; the
    // handler above does the same for a failed run.
    TerminalSecret::wipe(options.authorization);
    tool.say(QStringLiteral("Адресная книга %1 из «%2»: добавлено %3, обновлено %4, удалено %5, "
                            "без изменений %6.")
                 .arg(url.toDisplayString(), options.from.shortName(),
                      QString::number(result.added), QString::number(result.changed),
                      QString::number(result.removed), QString::number(result.unchanged)));
    if (result.skipped > 0)
        tool.say(QStringLiteral("Пропущено строк без ФИО, должности, отдела, e-mail и "
                                "телефонов: %1.")
                     .arg(result.skipped));
    if (result.others > 0)
        tool.say(QStringLiteral("Карточек, сделанных не этой программой и оставленных как "
                                "есть: %1.")
                     .arg(result.others));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    return {
        .name = QStringLiteral("carddav"),
        .arguments = QStringLiteral("URL"),
        .options = {{QStringLiteral("from"), QStringLiteral("ФАЙЛ")},
                    {QStringLiteral("user"), QStringLiteral("ИМЯ")},
                    {.name = QStringLiteral("ask-password"),
                     .isSwitch = true,
                     .letter = QLatin1Char('W')},
                    {.name = QStringLiteral("password-file"),
                     .value = QStringLiteral("ФАЙЛ"),
                     .letter = QLatin1Char('y')},
                    {QStringLiteral("ca-file"), QStringLiteral("ФАЙЛ")}},
        .minArguments = 1,
        .maxArguments = 1,
        .wrongArguments = QStringLiteral("команде carddav нужен один адрес адресной книги "
                                         "(https://…)"),
        .help = QStringLiteral(
            "Поддерживает адресную книгу CardDAV (RFC 6352) на сервере (Radicale, Nextcloud,\n"
            "Baïkal, SOGo…) равной справочнику: по карточке vCard 4.0 на абонента, как у\n"
            "команды vcard, с постоянным UID. Новые карточки отправляются PUT с\n"
            "If-None-Match: *, изменённые — с If-Match на их ETag, карточки исчезнувших\n"
            "абонентов удаляются. Карточки, сделанные не этой программой, не трогаются. Если\n"
            "ничего не изменилось, ни одна карточка не отправляется. URL — адрес самой книги.\n"
            "Вход — --user ИМЯ с паролем с терминала без эха (-W) или из файла (-y ФАЙЛ);\n"
            "пароль в командной строке не принимается и посылается только по https:// или\n"
            "на эту же машину. TLS — с хранилищем сертификатов системы; --ca-file ФАЙЛ\n"
            "доверяет только удостоверяющим центрам из файла PEM. Прерванный запуск\n"
            "оставляет каждую карточку прежней или уже новой; следующий запуск доделывает\n"
            "остальное."),
        .run = publish};
}

} // namespace CardDavCommand
