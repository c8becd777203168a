/*
 * Turns an ldap-sync command line into one LdapSync run and reports how it ended. ldapSync checks
 * the options and copies them into LdapSync::Options, returning a usage error at the first one
 * that does not fit, so a wrong command line stops before a password is asked for. Only then is
 * the password read and LdapSync::run called, which hands back counts that are printed as a
 * summary. A DataError from either step is rethrown with a line saying the directory is unchanged.
 * command() describes the same options and the help text for the tool and names ldapSync as the
 * function to run.
 */
#include "ldap/LdapSyncCommand.h"

#include "cli/CommandContext.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "ldap/BindPassword.h"
#include "ldap/LdapMapping.h"
#include "ldap/LdapSync.h"

#include <QRegularExpression>

namespace LdapSyncCommand {

namespace {

// Works in three stages whose order matters: checks that need nothing but the command line, then
// the password and the sync inside one try block, then the report. A new check belongs in the
// first stage, so that nobody types a password for a command that is refused anyway.
int ldapSync(CommandContext &tool, const ToolCall &call)
{
    // Starts with the defaults of LdapSync::Options. Settings with a default other than empty or
    // false, such as pageSize 500 and maxChangesPercent 10, are overwritten below only when their
    // option was given.
    LdapSync::Options options;
    // first() needs a non-empty list; command() declares exactly one argument, and this line
    // relies on that.
    options.url = call.arguments.first();
    options.base = call.option(QStringLiteral("base"));
    // A missing --base and one with an empty value are refused alike, so the sync never starts
    // with an empty search base.
    if (!call.has(QStringLiteral("base")) || options.base.isEmpty())
        return tool.usageError(QStringLiteral("команде ldap-sync нужна ветка каталога: "
                                              "--base DN"));
    options.filter = call.option(QStringLiteral("filter"));
    options.bindDn = call.option(QStringLiteral("bind"));
    // These three flags record that an option was given, whatever its value. The checks below need
    // that difference: a -Y with an empty value still counts as a SASL bind and is then refused by
    // its name.
    const bool ask = call.has(QStringLiteral("ask-password"));
    const bool file = call.has(QStringLiteral("password-file"));
    const bool sasl = call.has(QStringLiteral("sasl-mech"));
    options.sasl.mechanism = call.option(QStringLiteral("sasl-mech"));
    options.sasl.authcid = call.option(QStringLiteral("sasl-authcid"));
    options.sasl.realm = call.option(QStringLiteral("sasl-realm"));
    options.sasl.authzid = call.option(QStringLiteral("sasl-authzid"));
    options.sasl.secprops = call.option(QStringLiteral("sasl-secprops"));
    if (ask && file)
        return tool.usageError(QStringLiteral("пароль берётся либо с терминала (-W), либо из "
                                              "файла (-y), но не оттуда и оттуда сразу"));
    // One mechanism, by its name: the SASL library would take a list with spaces as a choice
    // of its own among them.
    static const QRegularExpression mechanismName(QStringLiteral("^[A-Za-z0-9_-]{1,20}$"));
    // The pattern wants 1 to 20 letters, digits, hyphens or underscores. SCRAM-SHA-256, 13
    // characters, passes; an empty name and "GSSAPI EXTERNAL", with its space, do not. Without -Y
    // the mechanism is not looked at.
    if (sasl && !mechanismName.match(options.sasl.mechanism).hasMatch())
        return tool.usageError(QStringLiteral("«%1» — не имя механизма SASL (EXTERNAL, GSSAPI, "
                                              "SCRAM-SHA-256…); -Y берёт один механизм")
                                   .arg(options.sasl.mechanism));
    // Tests that --bind is present, not that it has a value, so even an empty DN beside -Y is
    // refused. The password checks further down can therefore take a filled bindDn to mean a
    // simple bind.
    if (sasl && call.has(QStringLiteral("bind")))
        return tool.usageError(QStringLiteral("--bind и -Y не даются вместе: при входе по SASL "
                                              "имя задают механизм и -U ИМЯ, а не DN"));
    if (!sasl) {
        // Without a mechanism these settings would have no bind to apply to, so giving one is an
        // error instead of being passed over in silence. The message names the first one found, in
        // the order of this list.
        for (const QString &saslOnly :
             {QStringLiteral("sasl-authcid"), QStringLiteral("sasl-realm"),
              QStringLiteral("sasl-authzid"), QStringLiteral("sasl-secprops")}) {
            if (call.has(saslOnly))
                return tool.usageError(QStringLiteral("ключ --%1 — только для входа по SASL, "
                                                      "вместе с -Y МЕХАНИЗМ")
                                           .arg(saslOnly));
        }
    }
    // A DN needs one source of a password, and the check above has already ruled out both at once.
    // The reverse case follows: a password with neither a DN nor a mechanism would go with an
    // anonymous bind, which has no use for it.
    if (!options.bindDn.isEmpty() && !ask && !file)
        return tool.usageError(QStringLiteral("для --bind нужен пароль: -W (спросить) или "
                                              "-y ФАЙЛ; в командной строке пароль не "
                                              "принимается"));
    if (options.bindDn.isEmpty() && !sasl && (ask || file))
        return tool.usageError(QStringLiteral("пароль нужен только вместе с --bind DN или "
                                              "-Y МЕХАНИЗМ"));
    // Says only that a password will be supplied; options.password itself stays empty until the
    // try block fills it.
    options.passwordGiven = ask || file;
    if (call.has(QStringLiteral("schema"))) {
        options.schema = LdapMapping::schemaNamed(call.option(QStringLiteral("schema")));
        // An unset schema tells the sync to ask the server. A name that schemaNamed does not know
        // also comes back unset, so it has to be refused here, or a misspelt --schema would
        // quietly turn into detection.
        if (!options.schema)
            return tool.usageError(QStringLiteral("схема — ad или inetorgperson, а не «%1»")
                                       .arg(call.option(QStringLiteral("schema"))));
    }
    // Columns already seen in --map, kept to refuse a second mapping of the same one.
    QList<int> mapped;
    for (const QString &map : call.values(QStringLiteral("map"))) {
        // Splits at the first equals sign: "INTEL=mobile" has it at 5, giving the column "INTEL"
        // and the attribute "mobile".
        const qsizetype equals = map.indexOf(QLatin1Char('='));
        // Needs at least one character before the sign. "=mail" (position 0) and "mail" (position
        // -1) both give column -1 and end in the error below, so the attribute cut out on the next
        // line is not used for them.
        const int column = equals > 0 ? SubscriberRecord::indexOf(map.left(equals)) : -1;
        const QByteArray attribute = map.mid(equals + 1).toLatin1();
        if (column < 0)
            return tool.usageError(QStringLiteral("--map пишется как СТОЛБЕЦ=АТРИБУТ, где "
                                                  "СТОЛБЕЦ — один из %1, а не «%2»")
                                       .arg(SubscriberRecord::columnList(), map));
        // An empty attribute, as in "INTEL=", is valid and goes into the list as it is: it leaves
        // that column unfilled. Only a non-empty one has to be a proper attribute name.
        if (!attribute.isEmpty() && !LdapMapping::isAttributeName(attribute))
            return tool.usageError(
                QStringLiteral("«%1» — не имя атрибута LDAP").arg(map.mid(equals + 1)));
        if (mapped.contains(column))
            return tool.usageError(QStringLiteral("столбец %1 в --map указан дважды")
                                       .arg(SubscriberRecord::name(column)));
        mapped << column;
        options.columns.append({column, attribute});
    }
    if (call.has(QStringLiteral("page-size"))) {
        bool ok = false;
        options.pageSize = call.option(QStringLiteral("page-size")).toInt(&ok);
        // toInt takes the whole text or nothing: "500x" clears ok and yields 0. Both ends of the
        // range, 1 and 100000, are allowed.
        if (!ok || options.pageSize < 1 || options.pageSize > 100000)
            return tool.usageError(QStringLiteral("размер страницы — число от 1 до 100000, "
                                                  "а не «%1»")
                                       .arg(call.option(QStringLiteral("page-size"))));
    }
    options.startTls = call.has(QStringLiteral("starttls"));
    options.dryRun = call.has(QStringLiteral("dry-run"));
    options.allowEmpty = call.has(QStringLiteral("allow-empty"));
    options.allowMassChanges = call.has(QStringLiteral("allow-mass-changes"));
    options.normalisePhones = call.has(QStringLiteral("normalize-phones"));
    options.keepHandEdits = call.has(QStringLiteral("keep-hand-edits"));
    if (call.has(QStringLiteral("max-changes"))) {
        QString percent = call.option(QStringLiteral("max-changes"));
        // One trailing percent sign is optional: "25%" and "25" both give 25, while "25%%" keeps a
        // sign after the chop and fails in toInt. The error quotes the option as it was typed, not
        // the shortened copy.
        if (percent.endsWith(QLatin1Char('%')))
            percent.chop(1);
        bool ok = false;
        options.maxChangesPercent = percent.toInt(&ok);
        if (!ok || options.maxChangesPercent < 0 || options.maxChangesPercent > 100)
            return tool.usageError(QStringLiteral("--max-changes — процент от 0 до 100, а не «%1»")
                                       .arg(call.option(QStringLiteral("max-changes"))));
    }
    // Without --into the target is the default file name from SubscriberRecord.
    options.into = DirectoryLocation::fromArgument(
        call.option(QStringLiteral("into"), SubscriberRecord::fileName()));
    LdapSync::Result result;
    try {
        // The prompt names whose password is wanted: the mechanism for SASL, with the -U name when
        // there is one, or the DN for a simple bind. Reading happens inside the try block so that
        // a DataError from it gets the same closing line as one from the sync.
        if (ask)
            options.password = BindPassword::fromTerminal(
                sasl ? (options.sasl.authcid.isEmpty()
                            ? QStringLiteral("Пароль SASL (%1): ").arg(options.sasl.mechanism)
                            : QStringLiteral("Пароль SASL (%1) для «%2»: ")
                                  .arg(options.sasl.mechanism, options.sasl.authcid))
                     : QStringLiteral("Пароль LDAP для «%1»: ").arg(options.bindDn));
        else if (file)
            options.password = BindPassword::fromFile(call.option(QStringLiteral("password-file")));
        // The lines of the run are printed as they arrive, ahead of the summary. options is passed
        // as non-const because run clears the password in it once sent.
        result = LdapSync::run(options, [&tool](const QString &line) { tool.say(line); });
    } catch (const DataError &error) {
        // A failure can come before run has sent and cleared the password, so its bytes are
        // overwritten here before the error leaves. If reading the password was what failed, the
        // array is still empty and this does nothing.
        options.password.fill('\0');
        // The added sentence holds because the sync is a single transaction, and because a failed
        // password read comes before the sync has begun.
        throw error.reworded(error.message() + QStringLiteral("\nСправочник не изменён."));
    }
    const QString target = result.madeDirectory
                               ? QStringLiteral("новый справочник ") + options.into.inSentence()
                               : options.into.inSentence(QStringLiteral("справочник"));
    tool.say(QStringLiteral("%1 из «%2» (схема %3) в %4: добавлено %5, изменено %6, удалено %7, "
                            "без изменений %8, пропущено длинных значений %9.")
                 .arg(options.dryRun ? QStringLiteral("Пробная синхронизация")
                                     : QStringLiteral("Синхронизация"),
                      options.url, LdapMapping::schemaName(result.schema), target,
                      QString::number(result.added), QString::number(result.changed),
                      QString::number(result.removed), QString::number(result.unchanged),
                      QString::number(result.tooLong)));
    // These rows are already within the changed count of the summary, so the two numbers must not
    // be added up. This line and the ones after it appear only when their count is above zero.
    if (result.handEditsUndone > 0)
        tool.say(QStringLiteral("Строк, исправленных вручную, которым возвращены данные каталога: "
                                "%1 (исправлять нужно в каталоге; --keep-hand-edits оставляет "
                                "исправления).")
                     .arg(result.handEditsUndone));
    if (result.handEditsKept > 0)
        tool.say(QStringLiteral("Строк, исправленных вручную и оставленных как есть "
                                "(--keep-hand-edits): %1.")
                     .arg(result.handEditsKept));
    if (result.letGo > 0)
        tool.say(QStringLiteral("Строк, переписанных вручную на другого человека и оставленных "
                                "как есть: %1.")
                     .arg(result.letGo));
    // An entry without an identity cannot be tied to a row that a later run would find again, so
    // it is skipped and only counted.
    if (result.withoutIdentity > 0)
        tool.say(QStringLiteral("Пропущено записей без постоянного идентификатора "
                                "(entryUUID или objectGUID): %1.")
                     .arg(result.withoutIdentity));
    if (options.dryRun)
        tool.say(QStringLiteral("Это пробный запуск (--dry-run): справочник не изменён."));
    // A run that changed nothing, skipped entries or was a dry run is a success too; failures have
    // left earlier, through usageError or the rethrown DataError.
    return CommandContext::Success;
}

} // namespace

// Option names here and in ldapSync are plain strings that must match exactly, since the compiler
// does not tie them together. map is the one marked repeatable, and ldapSync reads it with
// values() rather than option(). The help text spells out the defaults 500 and 10 and the floor of
// 5 rows, so a change to pageSize, maxChangesPercent or MassChangeFloor in LdapSync has to be
// repeated there.
ToolCommand command()
{
    return {
        .name = QStringLiteral("ldap-sync"),
        .arguments = QStringLiteral("LDAP-URL"),
        .options =
            {{QStringLiteral("base"), QStringLiteral("DN")},
             {QStringLiteral("filter"), QStringLiteral("ФИЛЬТР")},
             {QStringLiteral("bind"), QStringLiteral("DN")},
             {.name = QStringLiteral("ask-password"), .isSwitch = true, .letter = QLatin1Char('W')},
             {.name = QStringLiteral("password-file"),
              .value = QStringLiteral("ФАЙЛ"),
              .letter = QLatin1Char('y')},
             {.name = QStringLiteral("starttls"), .isSwitch = true, .letter = QLatin1Char('Z')},
             {.name = QStringLiteral("sasl-mech"),
              .value = QStringLiteral("МЕХАНИЗМ"),
              .letter = QLatin1Char('Y')},
             {.name = QStringLiteral("sasl-authcid"),
              .value = QStringLiteral("ИМЯ"),
              .letter = QLatin1Char('U')},
             {.name = QStringLiteral("sasl-realm"),
              .value = QStringLiteral("ОБЛАСТЬ"),
              .letter = QLatin1Char('R')},
             {.name = QStringLiteral("sasl-authzid"),
              .value = QStringLiteral("ИДЕНТИФИКАТОР"),
              .letter = QLatin1Char('X')},
             {.name = QStringLiteral("sasl-secprops"),
              .value = QStringLiteral("СВОЙСТВА"),
              .letter = QLatin1Char('O')},
             {QStringLiteral("schema"), QStringLiteral("ad|inetorgperson")},
             {QStringLiteral("map"), QStringLiteral("СТОЛБЕЦ=АТРИБУТ"),
              /*repeatable=*/true},
             {QStringLiteral("into"), QStringLiteral("ФАЙЛ")},
             {QStringLiteral("page-size"), QStringLiteral("N")},
             {QStringLiteral("dry-run"), {}, false, true},
             {QStringLiteral("allow-empty"), {}, false, true},
             {QStringLiteral("max-changes"), QStringLiteral("ПРОЦЕНТ")},
             {QStringLiteral("allow-mass-changes"), {}, false, true},
             {QStringLiteral("normalize-phones"), {}, false, true},
             {QStringLiteral("keep-hand-edits"), {}, false, true}},
        .minArguments = 1,
        .maxArguments = 1,
        .wrongArguments = QStringLiteral("команде ldap-sync нужен один адрес сервера LDAP "
                                         "(ldap://…, ldaps://…)"),
        .help = QStringLiteral(
            "Переносит сотрудников из каталога LDAP (Active Directory, OpenLDAP…) в\n"
            "справочник и поддерживает его в порядке: новые записи добавляет, изменённые\n"
            "обновляет, строки исчезнувших или отключённых удаляет. Трогает только строки,\n"
            "которые создала сама; введённые вручную и загруженные иначе остаются как были.\n"
            "Всё или ничего: при любой ошибке справочник не меняется; если менять нечего,\n"
            "ничего и не записывается.\n"
            "Адрес, TLS и прочее — как у ldapsearch (ldap.conf, ~/.ldaprc, LDAPTLS_CACERT):\n"
            "ldaps:// или -Z (StartTLS, без которого работа не продолжается). Вход — --bind DN\n"
            "с паролем с терминала без эха (-W) или из файла (-y ФАЙЛ), или по SASL: -Y\n"
            "МЕХАНИЗМ (EXTERNAL через ldapi://, GSSAPI с билетом Kerberos от kinit…) с -U ИМЯ,\n"
            "-R ОБЛАСТЬ, -X ИДЕНТИФИКАТОР (от чьего имени действовать) и -O СВОЙСТВА, как у\n"
            "ldapsearch; пароль, если механизм его спросит, — тоже только -W или -y. --bind с\n"
            "-Y не даётся. Без --bind и -Y — аноним.\n"
            "Схема (ad или inetorgperson) узнаётся у сервера, если не указана. Столбцы:\n"
            "AD — l, department, title, displayName, telephoneNumber, ipPhone,\n"
            "physicalDeliveryOfficeName, mail; inetOrgPerson — l, ou или departmentNumber,\n"
            "title, displayName или cn, telephoneNumber, —, roomNumber, mail. --map СТОЛБЕЦ=\n"
            "АТРИБУТ меняет один столбец (пустой атрибут оставляет его пустым). Фильтр по\n"
            "умолчанию берёт только людей, в AD — только включённые учётные записи; --filter\n"
            "заменяет его целиком. Читается по страницам (RFC 2696) по --page-size записей\n"
            "(500). Из нескольких значений берётся первое. Значение длиннее своего столбца\n"
            "не обрезается: это поле у этого человека пропускается (в строке остаётся прежнее,\n"
            "у новой строки оно пустое), названо и учтено в итоге. --normalize-phones\n"
            "оставляет в телефонах (SITYTEL, INTEL) только цифры и ведущий +:\n"
            "«+7 (495) 940-78-22» → «+74959407822». --dry-run показывает, что изменилось бы,\n"
            "и ничего не пишет. Ответ без единой записи удаляет созданные строки только с\n"
            "ключом --allow-empty. Запуск, который удалил бы или изменил больше --max-changes\n"
            "процентов (10) строк, созданных синхронизацией до него, отклоняется целиком, если\n"
            "не дан ключ --allow-mass-changes; до 5 строк проходит всегда, добавленные не\n"
            "считаются. Строка синхронизации, исправленная вручную, снова получает данные\n"
            "каталога (править надо в каталоге), а с ключом --keep-hand-edits остаётся\n"
            "исправленной; человек не дублируется. Строка, переписанная вручную на другого\n"
            "человека (другие ФИО и почта), остаётся как есть, а человек из каталога\n"
            "получает новую строку."),
        .run = ldapSync};
}

} // namespace LdapSyncCommand
