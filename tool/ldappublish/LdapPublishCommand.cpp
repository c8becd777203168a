/*
 * Turns the command line of ldap-publish into options for LdapPublish::run, and the result into
 * the lines the user reads. Each usage error returns before the password is fetched and before run
 * is called, so a mistyped command costs nothing. A DataError after that is thrown on with a
 * sentence added that tells whether the server may have changed. The option names declared in
 * command() and those looked up in ldapPublish are separate strings that have to agree.
 */
#include "ldappublish/LdapPublishCommand.h"

#include "cli/CommandContext.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "ldap/BindPassword.h"
#include "ldappublish/LdapPublish.h"

namespace LdapPublishCommand {

namespace {

// Left-out values and skipped rows are reported but do not make the run a failure: the code is
// still Success.
int ldapPublish(CommandContext &tool, const ToolCall &call)
{
    LdapPublish::Options options;
    options.url = call.arguments.first();
    options.base = call.option(QStringLiteral("base"));
    // A DN of blanks alone counts as missing; one that passes is handed on as typed.
    if (options.base.trimmed().isEmpty())
        return tool.usageError(QStringLiteral("команде ldap-publish нужна ветка, в которой "
                                              "держать записи: --base DN"));
    options.bindDn = call.option(QStringLiteral("bind"));
    const bool ask = call.has(QStringLiteral("ask-password"));
    const bool file = call.has(QStringLiteral("password-file"));
    if (options.bindDn.isEmpty())
        return tool.usageError(QStringLiteral("команде ldap-publish нужна учётная запись, "
                                              "которой можно писать в ветку: --bind DN"));
    // Equal means both were given or neither was, and in both cases there is no single source for
    // the password.
    if (ask == file)
        return tool.usageError(QStringLiteral("для --bind нужен пароль: -W (спросить) или "
                                              "-y ФАЙЛ, одно из двух; в командной строке пароль "
                                              "не принимается"));
    if (call.has(QStringLiteral("page-size"))) {
        // Text such as 5x leaves ok false, while 0 and 100001 convert but fall outside the range.
        // Without the option the default in Options stands.
        bool ok = false;
        options.pageSize = call.option(QStringLiteral("page-size")).toInt(&ok);
        if (!ok || options.pageSize < 1 || options.pageSize > 100000)
            return tool.usageError(QStringLiteral("размер страницы — число от 1 до 100000, "
                                                  "а не «%1»")
                                       .arg(call.option(QStringLiteral("page-size"))));
    }
    options.startTls = call.has(QStringLiteral("starttls"));
    options.allowEmpty = call.has(QStringLiteral("allow-empty"));
    // A missing --from falls back to the directory's usual file name, which the help text below
    // also spells out; the two have to be kept in step.
    options.from = DirectoryLocation::fromArgument(
        call.option(QStringLiteral("from"), SubscriberRecord::fileName()));
    LdapPublish::Result result;
    // Handed to run by pointer, because a throw leaves result unassigned and would not show how
    // far the writing got.
    bool wrote = false;
    try {
        // The password is fetched inside the try, so a failure there also ends with the sentence
        // that nothing was changed, wrote being still false.
        options.password =
            ask ? BindPassword::fromTerminal(
                      QStringLiteral("Пароль LDAP для «%1»: ").arg(options.bindDn))
                : BindPassword::fromFile(call.option(QStringLiteral("password-file")));
        // The lines that run speaks, such as those on left-out values, come out while it works and
        // so stand above the summary.
        result = LdapPublish::run(options, [&tool](const QString &line) { tool.say(line); },
                                  &wrote);
    } catch (const DataError &error) {
        // run can throw before it reaches the bind, for example when the directory cannot be read,
        // and the password would then still stand in options.
        options.password.fill('\0');
        throw error.reworded(
            error.message() +
            (wrote ? QStringLiteral("\nЗаписи на сервере LDAP могли измениться частично; "
                                    "следующий запуск доделает остальное.")
                   : QStringLiteral("\nЗаписи на сервере LDAP не изменены.")));
    }
    if (result.madeBranch)
        tool.say(QStringLiteral("Ветки «%1» не было; она создана.").arg(options.base));
    // The seven places are filled by one call, so a percent sign in the DN or the URL is not taken
    // for a place to fill.
    tool.say(QStringLiteral("Публикация справочника «%1» в «%2» на сервере LDAP «%3»: "
                            "добавлено %4, изменено %5, удалено %6, без изменений %7.")
                 .arg(options.from.shortName(), options.base, options.url,
                      QString::number(result.added), QString::number(result.changed),
                      QString::number(result.removed), QString::number(result.unchanged)));
    // This is the full count, including the values run has already named one by one.
    if (result.leftOutValues > 0)
        tool.say(QStringLiteral("Не опубликовано значений, которых сервер не примет: %1.")
                     .arg(result.leftOutValues));
    if (result.skippedRows > 0)
        tool.say(QStringLiteral("Пропущено строк без ФИО, должности, отдела, e-mail и "
                                "телефонов: %1.")
                     .arg(result.skippedRows));
    return CommandContext::Success;
}

} // namespace

// One argument is declared as both the least and the most, and ldapPublish relies on that when it
// takes the first without a check. The password itself has no option, only the two ways to fetch
// it. The page size of 500 in the help repeats the default in LdapPublish::Options, so a change to
// one needs the other.
ToolCommand command()
{
    return {
        .name = QStringLiteral("ldap-publish"),
        .arguments = QStringLiteral("LDAP-URL"),
        .options =
            {{QStringLiteral("base"), QStringLiteral("DN")},
             {QStringLiteral("bind"), QStringLiteral("DN")},
             {.name = QStringLiteral("ask-password"), .isSwitch = true, .letter = QLatin1Char('W')},
             {.name = QStringLiteral("password-file"),
              .value = QStringLiteral("ФАЙЛ"),
              .letter = QLatin1Char('y')},
             {.name = QStringLiteral("starttls"), .isSwitch = true, .letter = QLatin1Char('Z')},
             {QStringLiteral("from"), QStringLiteral("ФАЙЛ")},
             {QStringLiteral("page-size"), QStringLiteral("N")},
             {QStringLiteral("allow-empty"), {}, false, true}},
        .minArguments = 1,
        .maxArguments = 1,
        .wrongArguments = QStringLiteral("команде ldap-publish нужен один адрес сервера LDAP "
                                         "(ldap://…, ldaps://…)"),
        .help = QStringLiteral(
            "Публикует абонентов справочника на сервере LDAP, чтобы настольные телефоны и\n"
            "почтовые программы находили их по имени и номеру: в ветке --base держит по\n"
            "записи inetOrgPerson на абонента и при каждом запуске меняет только то, что\n"
            "разошлось со справочником (новые добавляет, изменённые правит, исчезнувших\n"
            "удаляет; если ничего не изменилось, ничего и не отправляет). Атрибуты: cn — ФИО,\n"
            "sn и givenName — фамилия и имя (первые два слова ФИО), telephoneNumber —\n"
            "городской телефон, pager — внутренний, title — должность, ou — отдел,\n"
            "roomNumber — кабинет, mail, l — город. Записи публикации называются\n"
            "uid=kelvo-N; остальные записи ветки не трогаются. Ветку вида ou=ИМЯ,… команда\n"
            "создаёт, если её нет. Номер с буквами не латиницы или e-mail не латиницей\n"
            "сервер не примет: такое значение не публикуется и называется.\n"
            "Адрес, TLS и прочее — как у ldapsearch (ldap.conf, LDAPTLS_CACERT): ldaps://\n"
            "или -Z (StartTLS). Вход — --bind DN с паролем с терминала без эха (-W) или из\n"
            "файла (-y ФАЙЛ). Справочник — --from (по умолчанию Redezo.db). Записи\n"
            "читаются по страницам по --page-size (500). Пустой справочник удаляет записи\n"
            "публикации только с ключом --allow-empty. Прерванный запуск оставляет часть\n"
            "записей уже обновлёнными; следующий доделывает остальное."),
        .run = ldapPublish};
}

} // namespace LdapPublishCommand
