#include "cli/ToolCommands.h"

#include "cli/CommandContext.h"
#include "common/DirectoryTarget.h"
#include "common/TextDecoder.h"
#include "copy/DirectoryCopy.h"
#include "core/SubscriberRecord.h"
#include "csv/CsvExporter.h"
#include "csv/CsvImporter.h"
#include "demo/DemoDirectory.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "files/WriteFailure.h"
#include "ldap/BindPassword.h"
#include "ldap/LdapSync.h"
#include "paradox/ParadoxImporter.h"
#include "phonebook/PhoneBook.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageSchema.h"
#include "storage/StorageSession.h"
#include "vcard/ContactCards.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace ToolCommands {

namespace {

const QString Into = QStringLiteral("into");
const QString From = QStringLiteral("from");
const QString EncodingOption = QStringLiteral("encoding");
const QString SearchOption = QStringLiteral("search");
const QString SafeOption = QStringLiteral("safe-for-spreadsheets");

// A directory named on the command line: a file's path, or a connection string to a server.
// Read here once; everything below takes the location.
DirectoryLocation location(const QString &argument)
{
    return DirectoryLocation::fromArgument(argument);
}

int create(CommandContext &tool, const ToolCall &call)
{
    const DirectoryLocation file = location(call.arguments.value(0, SubscriberRecord::fileName()));
    DirectoryTarget target(file, DirectoryTarget::Mode::New);
    target.commit();
    tool.say(QStringLiteral("Создан пустой справочник %1.").arg(file.inSentence()));
    return CommandContext::Success;
}

// The columns the search window searches by, as the help names them.
QString searchColumnNames()
{
    QStringList names;
    for (const SubscriberRecord::Column column : SearchCriteria::columns())
        names << SubscriberRecord::name(column);
    return names.join(QLatin1String(", "));
}

int index(CommandContext &tool, const ToolCall &call)
{
    const DirectoryLocation where = location(call.arguments.value(0, SubscriberRecord::fileName()));
    const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(where);
    const Progress progress = tool.progress(QStringLiteral("Индексы"));
    int made = 0;
    bool counts = false;
    try {
        storage->session().open(StorageSession::Access::Append);
        made = storage->schema().addIndexes([&](int done, int missing) {
            if (progress)
                progress(done, missing);
        });
    } catch (const DataError &error) {
        throw WriteFailure::ofDirectory(where.inSentence(), error);
    }
    try {
        counts = storage->schema().addSearchCounts();
        storage->session().close();
    } catch (const DataError &error) {
        // What was made stays made: the sentence tells both.
        const QString indexes =
            made > 0 ? QStringLiteral("В справочник %1 добавлены индексы поиска: %2 из %3")
                           .arg(where.inSentence(), QString::number(made),
                                QString::number(SearchCriteria::Count))
                     : QStringLiteral("В справочнике %1 все индексы поиска есть")
                           .arg(where.inSentence());
        throw error.reworded(QStringLiteral("%1, но счётчики строк для поиска не добавлены: %2")
                                 .arg(indexes, error.message()));
    }
    if (made == 0 && !counts)
        tool.say(QStringLiteral("В справочнике %1 уже есть все индексы поиска.")
                     .arg(where.inSentence()));
    if (made > 0)
        tool.say(QStringLiteral("В справочник %1 добавлены индексы поиска: %2 из %3.")
                     .arg(where.inSentence(), QString::number(made),
                          QString::number(SearchCriteria::Count)));
    if (counts)
        tool.say(QStringLiteral("В справочник %1 добавлены счётчики строк для поиска.")
                     .arg(where.inSentence()));
    return CommandContext::Success;
}

int importCsv(CommandContext &tool, const ToolCall &call)
{
    auto encoding = TextDecoder::Encoding::Utf8;
    if (call.has(EncodingOption)) {
        const auto named = TextDecoder::fromName(call.option(EncodingOption));
        if (!named)
            return tool.usageError(
                QStringLiteral("неизвестная кодировка «%1»; известны utf-8, cp1251, cp866")
                    .arg(call.option(EncodingOption)));
        encoding = *named;
    }
    const QString csv = call.arguments.first();
    const DirectoryLocation into = location(call.option(Into, SubscriberRecord::fileName()));
    const CsvImporter::Result result =
        CsvImporter::run(csv, into, encoding, tool.progress(QStringLiteral("Загрузка")));
    const QString target = result.madeFile ? QStringLiteral("новый справочник ") + into.inSentence()
                                           : into.inSentence(QStringLiteral("справочник"));
    tool.say(QStringLiteral("Добавлено абонентов из «%1» в %2: %3.")
                 .arg(csv, target, QString::number(result.rows)));
    return CommandContext::Success;
}

int exportCsv(CommandContext &tool, const ToolCall &call)
{
    const QString csv = call.arguments.first();
    const DirectoryLocation from = location(call.option(From, SubscriberRecord::fileName()));
    const qint64 rows = CsvExporter::run(
        from, csv, tool.progress(QStringLiteral("Выгрузка")),
        call.has(SafeOption) ? CsvExporter::Cells::SafeForSpreadsheets : CsvExporter::Cells::Exact);
    tool.say(QStringLiteral("Выгружено абонентов из %1 в «%2»: %3.")
                 .arg(from.inSentence(QStringLiteral("справочника")), csv, QString::number(rows)));
    return CommandContext::Success;
}

int importParadox(CommandContext &tool, const ToolCall &call)
{
    std::optional<TextDecoder::Encoding> encoding;
    if (call.has(EncodingOption)) {
        encoding = TextDecoder::fromName(call.option(EncodingOption));
        if (!encoding || *encoding == TextDecoder::Encoding::Utf8)
            return tool.usageError(
                QStringLiteral("для таблицы Paradox годятся кодировки cp1251 и cp866, а не «%1»")
                    .arg(call.option(EncodingOption)));
    }
    const QString paradox = call.arguments.first();
    const DirectoryLocation into = location(call.option(Into, SubscriberRecord::fileName()));
    const ParadoxImporter::Result result =
        ParadoxImporter::run(paradox, into, encoding, tool.progress(QStringLiteral("Перенос")));
    tool.say(QStringLiteral("Перенесено абонентов из таблицы Paradox «%1» (кодировка %2) в новый "
                            "справочник %3: %4.")
                 .arg(paradox, TextDecoder::name(result.encoding), into.inSentence(),
                      QString::number(result.rows)));
    if (!result.ignoredFields.isEmpty())
        tool.say(QStringLiteral("Пропущены столбцы, которых нет в справочнике: %1.")
                     .arg(result.ignoredFields.join(QLatin1String(", "))));
    return CommandContext::Success;
}

int demo(CommandContext &tool, const ToolCall &call)
{
    constexpr qint64 MaxRows = 100'000'000;
    bool ok = false;
    const qint64 count = call.arguments.first().toLongLong(&ok);
    if (!ok || count < 0 || count > MaxRows)
        return tool.usageError(QStringLiteral("число абонентов должно быть от 0 до %1, а не «%2»")
                                   .arg(MaxRows)
                                   .arg(call.arguments.first()));
    const DirectoryLocation file = location(call.arguments.value(1, SubscriberRecord::fileName()));
    DemoDirectory::write(file, count, tool.progress(QStringLiteral("Создание")));
    tool.say(QStringLiteral("Создан демонстрационный справочник %1, абонентов: %2.")
                 .arg(file.inSentence(), QString::number(count)));
    return CommandContext::Success;
}

int copy(CommandContext &tool, const ToolCall &call)
{
    const DirectoryLocation from = location(call.arguments[0]);
    const DirectoryLocation to = location(call.arguments[1]);
    const qint64 rows = DirectoryCopy::run(from, to, tool.progress(QStringLiteral("Перенос")));
    tool.say(QStringLiteral("Перенесено абонентов из %1 в %2: %3.")
                 .arg(from.inSentence(QStringLiteral("справочника")),
                      to.inSentence(QStringLiteral("справочник")), QString::number(rows)));
    return CommandContext::Success;
}

int phoneBook(CommandContext &tool, const ToolCall &call)
{
    const QString pdf = call.arguments.first();
    const DirectoryLocation from = location(call.option(From, SubscriberRecord::fileName()));
    const PhoneBook::Result result =
        PhoneBook::write(from, pdf, tool.progress(QStringLiteral("Телефонная книга")));
    tool.say(QStringLiteral("Телефонная книга «%1» из «%2»: абонентов %3, страниц %4.")
                 .arg(pdf, from.shortName(), QString::number(result.rows),
                      QString::number(result.pages)));
    return CommandContext::Success;
}

int contactCards(CommandContext &tool, const ToolCall &call)
{
    // "--search COLUMN=TEXT", the column being one that the search window searches by.
    SearchCriteria criteria;
    QStringList names;
    for (const SubscriberRecord::Column column : SearchCriteria::columns())
        names << SubscriberRecord::name(column);
    for (const QString &criterion : call.values(SearchOption)) {
        const qsizetype equals = criterion.indexOf(QLatin1Char('='));
        const int column = equals > 0 ? SubscriberRecord::indexOf(criterion.left(equals)) : -1;
        const auto at =
            std::find(SearchCriteria::columns().begin(), SearchCriteria::columns().end(), column);
        if (column < 0 || at == SearchCriteria::columns().end())
            return tool.usageError(QStringLiteral("критерий поиска пишется как СТОЛБЕЦ=ТЕКСТ, "
                                                  "где СТОЛБЕЦ — один из %1, а не «%2»")
                                       .arg(names.join(QLatin1String(", ")), criterion));
        const QString text = criterion.mid(equals + 1);
        QString &slot = criteria.texts[size_t(at - SearchCriteria::columns().begin())];
        if (text.isEmpty())
            return tool.usageError(
                QStringLiteral("у критерия %1 нет текста").arg(SubscriberRecord::name(column)));
        if (!slot.isEmpty())
            return tool.usageError(
                QStringLiteral("критерий %1 указан дважды").arg(SubscriberRecord::name(column)));
        slot = text;
    }
    const QString vcf = call.arguments.first();
    const DirectoryLocation from = location(call.option(From, SubscriberRecord::fileName()));
    const ContactCards::Result result =
        ContactCards::write(from, vcf, criteria, tool.progress(QStringLiteral("Карточки")));
    tool.say(QStringLiteral("Записано карточек из «%1» в «%2»: %3.")
                 .arg(from.shortName(), vcf, QString::number(result.cards)));
    if (result.skipped > 0)
        tool.say(QStringLiteral("Пропущено строк без ФИО, должности, отдела, e-mail и "
                                "телефонов: %1.")
                     .arg(result.skipped));
    return CommandContext::Success;
}

int ldapSync(CommandContext &tool, const ToolCall &call)
{
    LdapSync::Options options;
    options.url = call.arguments.first();
    options.base = call.option(QStringLiteral("base"));
    if (!call.has(QStringLiteral("base")) || options.base.isEmpty())
        return tool.usageError(QStringLiteral("команде ldap-sync нужна ветка каталога: "
                                              "--base DN"));
    options.filter = call.option(QStringLiteral("filter"));
    options.bindDn = call.option(QStringLiteral("bind"));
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
    if (sasl && !mechanismName.match(options.sasl.mechanism).hasMatch())
        return tool.usageError(QStringLiteral("«%1» — не имя механизма SASL (EXTERNAL, GSSAPI, "
                                              "SCRAM-SHA-256…); -Y берёт один механизм")
                                   .arg(options.sasl.mechanism));
    if (sasl && call.has(QStringLiteral("bind")))
        return tool.usageError(QStringLiteral("--bind и -Y не даются вместе: при входе по SASL "
                                              "имя задают механизм и -U ИМЯ, а не DN"));
    if (!sasl) {
        for (const QString &saslOnly :
             {QStringLiteral("sasl-authcid"), QStringLiteral("sasl-realm"),
              QStringLiteral("sasl-authzid"), QStringLiteral("sasl-secprops")}) {
            if (call.has(saslOnly))
                return tool.usageError(QStringLiteral("ключ --%1 — только для входа по SASL, "
                                                      "вместе с -Y МЕХАНИЗМ")
                                           .arg(saslOnly));
        }
    }
    if (!options.bindDn.isEmpty() && !ask && !file)
        return tool.usageError(QStringLiteral("для --bind нужен пароль: -W (спросить) или "
                                              "-y ФАЙЛ; в командной строке пароль не "
                                              "принимается"));
    if (options.bindDn.isEmpty() && !sasl && (ask || file))
        return tool.usageError(QStringLiteral("пароль нужен только вместе с --bind DN или "
                                              "-Y МЕХАНИЗМ"));
    options.passwordGiven = ask || file;
    if (call.has(QStringLiteral("schema"))) {
        options.schema = LdapMapping::schemaNamed(call.option(QStringLiteral("schema")));
        if (!options.schema)
            return tool.usageError(QStringLiteral("схема — ad или inetorgperson, а не «%1»")
                                       .arg(call.option(QStringLiteral("schema"))));
    }
    QList<int> mapped;
    for (const QString &map : call.values(QStringLiteral("map"))) {
        const qsizetype equals = map.indexOf(QLatin1Char('='));
        const int column = equals > 0 ? SubscriberRecord::indexOf(map.left(equals)) : -1;
        const QByteArray attribute = map.mid(equals + 1).toLatin1();
        if (column < 0)
            return tool.usageError(QStringLiteral("--map пишется как СТОЛБЕЦ=АТРИБУТ, где "
                                                  "СТОЛБЕЦ — один из %1, а не «%2»")
                                       .arg(SubscriberRecord::columnList(), map));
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
        if (!ok || options.pageSize < 1 || options.pageSize > 100000)
            return tool.usageError(QStringLiteral("размер страницы — число от 1 до 100000, "
                                                  "а не «%1»")
                                       .arg(call.option(QStringLiteral("page-size"))));
    }
    options.startTls = call.has(QStringLiteral("starttls"));
    options.dryRun = call.has(QStringLiteral("dry-run"));
    options.allowEmpty = call.has(QStringLiteral("allow-empty"));
    options.into = location(call.option(Into, SubscriberRecord::fileName()));
    LdapSync::Result result;
    try {
        if (ask)
            options.password = BindPassword::fromTerminal(
                sasl ? (options.sasl.authcid.isEmpty()
                            ? QStringLiteral("Пароль SASL (%1): ").arg(options.sasl.mechanism)
                            : QStringLiteral("Пароль SASL (%1) для «%2»: ")
                                  .arg(options.sasl.mechanism, options.sasl.authcid))
                     : QStringLiteral("Пароль LDAP для «%1»: ").arg(options.bindDn));
        else if (file)
            options.password = BindPassword::fromFile(call.option(QStringLiteral("password-file")));
        result = LdapSync::run(options, [&tool](const QString &line) { tool.say(line); });
    } catch (const DataError &error) {
        options.password.fill('\0');
        throw error.reworded(error.message() + QStringLiteral("\nСправочник не изменён."));
    }
    const QString target = result.madeDirectory
                               ? QStringLiteral("новый справочник ") + options.into.inSentence()
                               : options.into.inSentence(QStringLiteral("справочник"));
    tool.say(QStringLiteral("%1 из «%2» (схема %3) в %4: добавлено %5, изменено %6, удалено %7, "
                            "без изменений %8, обрезано значений %9.")
                 .arg(options.dryRun ? QStringLiteral("Пробная синхронизация")
                                     : QStringLiteral("Синхронизация"),
                      options.url, LdapMapping::schemaName(result.schema), target,
                      QString::number(result.added), QString::number(result.changed),
                      QString::number(result.removed), QString::number(result.unchanged),
                      QString::number(result.cut)));
    if (result.withoutIdentity > 0)
        tool.say(QStringLiteral("Пропущено записей без постоянного идентификатора "
                                "(entryUUID или objectGUID): %1.")
                     .arg(result.withoutIdentity));
    if (options.dryRun)
        tool.say(QStringLiteral("Это пробный запуск (--dry-run): справочник не изменён."));
    return CommandContext::Success;
}

} // namespace

QList<ToolCommand> all()
{
    const QString file = QStringLiteral("ФАЙЛ");
    return {
        {.name = QStringLiteral("create"),
         .arguments = QStringLiteral("[ФАЙЛ]"),
         .options = {},
         .minArguments = 0,
         .maxArguments = 1,
         .wrongArguments = QStringLiteral("команде create нужен не более чем один файл"),
         .help = QStringLiteral("Создаёт новый пустой справочник: таблицу %1 со столбцами\n"
                                "%2.\n"
                                "Существующий файл не перезаписывается.")
                     .arg(SubscriberRecord::tableName(), SubscriberRecord::columnList()),
         .run = create},
        {.name = QStringLiteral("index"),
         .arguments = QStringLiteral("[ФАЙЛ]"),
         .options = {},
         .minArguments = 0,
         .maxArguments = 1,
         .wrongArguments = QStringLiteral("команде index нужен не более чем один справочник"),
         .help =
             QStringLiteral(
                 "Добавляет в справочник, созданный не этой программой или её прежней версией,\n"
                 "индексы по столбцам поиска, чтобы поиск находил строки сразу, а не читал\n"
                 "всю таблицу: %1.\n"
                 "Те, что уже есть, не трогает; повторный запуск ничего не меняет. В файле —\n"
                 "всё или ничего; на сервере каждый индекс строится, не мешая ни чтению,\n"
                 "ни записи (CREATE INDEX CONCURRENTLY).\n"
                 "Справочники, созданные командами create, import, import-paradox, demo и\n"
                 "copy, получают индексы сразу.")
                 .arg(searchColumnNames()),
         .run = index},
        {.name = QStringLiteral("import"),
         .arguments = QStringLiteral("ФАЙЛ.csv"),
         .options = {{Into, file}, {EncodingOption, QStringLiteral("cp1251")}},
         .minArguments = 1,
         .maxArguments = 1,
         .wrongArguments = QStringLiteral("команде import нужен один файл CSV"),
         .help = QStringLiteral(
             "Добавляет в справочник абонентов из файла CSV; если справочника нет,\n"
             "создаёт его. Первая строка файла — имена столбцов в любом порядке и\n"
             "регистре; столбцы, которых в файле нет, остаются пустыми. Значения\n"
             "разделяются запятыми; значение с запятой, кавычкой или переводом строки\n"
             "берётся в двойные кавычки, а кавычка внутри него удваивается. Пустое\n"
             "поле — пустое значение. Кодировка — UTF-8 (с меткой BOM или без неё) или,\n"
             "с ключом --encoding cp1251, Windows-1251. Всё или ничего: при ошибке\n"
             "(слишком длинное значение, не то число полей, незакрытая кавычка)\n"
             "команда называет номер строки файла и не записывает ничего."),
         .run = importCsv},
        {.name = QStringLiteral("export"),
         .arguments = QStringLiteral("ФАЙЛ.csv"),
         .options = {{From, file}, {SafeOption, {}, false, true}},
         .minArguments = 1,
         .maxArguments = 1,
         .wrongArguments = QStringLiteral("команде export нужен один файл CSV"),
         .help = QStringLiteral(
             "Выгружает всю таблицу в новый файл CSV (UTF-8, строка заголовка, строки\n"
             "в порядке таблицы). Выгруженный файл загружается командой import\n"
             "в те же строки. Существующий файл не перезаписывается. Справочник, где\n"
             "значение не является текстом (байты не в UTF-8, двоичные данные, нулевой\n"
             "байт внутри), не выгружается: команда называет строку и столбец\n"
             "и не создаёт файла.\n"
             "С ключом --safe-for-spreadsheets перед значением, которое начинается с =, +,\n"
             "-, @, табуляции или возврата каретки, пишется апостроф, чтобы электронная\n"
             "таблица не выполнила его как формулу; такой файл загружается обратно\n"
             "уже с апострофами, поэтому для переноса справочника он не годится."),
         .run = exportCsv},
        {.name = QStringLiteral("import-paradox"),
         .arguments = QStringLiteral("ТАБЛИЦА.db"),
         .options = {{Into, file}, {EncodingOption, QStringLiteral("cp1251|cp866")}},
         .minArguments = 1,
         .maxArguments = 1,
         .wrongArguments = QStringLiteral("команде import-paradox нужна одна таблица Paradox"),
         .help =
             QStringLiteral("Переносит таблицу Paradox %1 с текстовыми столбцами справочника в\n"
                            "новый справочник (файл не должен существовать). Кодировка текста\n"
                            "(Windows-1251 или 866) берётся из заголовка таблицы, если не указана\n"
                            "ключом. Файл таблицы Paradox только читается и не изменяется.")
                 .arg(SubscriberRecord::tableName()),
         .run = importParadox},
        {.name = QStringLiteral("demo"),
         .arguments = QStringLiteral("N [ФАЙЛ]"),
         .options = {},
         .minArguments = 1,
         .maxArguments = 2,
         .wrongArguments = QStringLiteral("команде demo нужно число абонентов и, если нужно, файл"),
         .help = QStringLiteral("Создаёт справочник из N вымышленных абонентов, чтобы опробовать\n"
                                "программу. Одно и то же N всегда даёт одни и те же строки."),
         .run = demo},
        {.name = QStringLiteral("copy"),
         .arguments = QStringLiteral("ОТКУДА КУДА"),
         .options = {},
         .minArguments = 2,
         .maxArguments = 2,
         .wrongArguments = QStringLiteral("команде copy нужны два справочника: откуда и куда"),
         .help = QStringLiteral(
             "Переносит все строки справочника ОТКУДА в справочник КУДА в том же порядке:\n"
             "из файла на сервер, с сервера в файл или из файла в файл. Справочник КУДА\n"
             "должен быть пустым или отсутствовать (тогда он создаётся). Всё или ничего:\n"
             "при ошибке в КУДА не добавляется ни одной строки. Справочник, где значение\n"
             "не является текстом (байты не в UTF-8, двоичные данные, нулевой байт\n"
             "внутри), не переносится: команда называет строку и столбец."),
         .run = copy},
        {.name = QStringLiteral("ldap-sync"),
         .arguments = QStringLiteral("LDAP-URL"),
         .options =
             {{QStringLiteral("base"), QStringLiteral("DN")},
              {QStringLiteral("filter"), QStringLiteral("ФИЛЬТР")},
              {QStringLiteral("bind"), QStringLiteral("DN")},
              {.name = QStringLiteral("ask-password"),
               .isSwitch = true,
               .letter = QLatin1Char('W')},
              {.name = QStringLiteral("password-file"), .value = file, .letter = QLatin1Char('y')},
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
              {Into, file},
              {QStringLiteral("page-size"), QStringLiteral("N")},
              {QStringLiteral("dry-run"), {}, false, true},
              {QStringLiteral("allow-empty"), {}, false, true}},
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
             "(500). Длинное значение обрезается по границе знака и учитывается в итоге;\n"
             "из нескольких значений берётся первое. --dry-run показывает, что изменилось\n"
             "бы, и ничего не пишет. Ответ без единой записи удаляет созданные строки только\n"
             "с ключом --allow-empty."),
         .run = ldapSync},
        {.name = QStringLiteral("phonebook"),
         .arguments = QStringLiteral("КНИГА.pdf"),
         .options = {{From, file}},
         .minArguments = 1,
         .maxArguments = 1,
         .wrongArguments = QStringLiteral("команде phonebook нужен один файл PDF"),
         .help = QStringLiteral(
             "Печатная телефонная книга всего справочника в новом файле PDF (A4):\n"
             "заголовок с именем справочника и датой, абоненты по городам, в городе —\n"
             "по отделам (города и отделы по алфавиту; строки без отдела — в конце\n"
             "своего города, без города — в конце книги), в отделе — по ФИО по\n"
             "алфавиту; столбцы: ФИО, должность, городской и внутренний телефоны,\n"
             "кабинет, e-mail. Страницы пронумерованы «стр. N из M». Шрифт DejaVu Sans\n"
             "встроен в файл, текст можно выделять и искать. Существующий файл\n"
             "не перезаписывается; при ошибке файл не появляется."),
         .needsGui = true,
         .run = phoneBook},
        {.name = QStringLiteral("vcard"),
         .arguments = QStringLiteral("КАРТОЧКИ.vcf"),
         .options = {{From, file},
                     {SearchOption, QStringLiteral("СТОЛБЕЦ=ТЕКСТ"), /*repeatable=*/true}},
         .minArguments = 1,
         .maxArguments = 1,
         .wrongArguments = QStringLiteral("команде vcard нужен один файл vCard"),
         .help = QStringLiteral(
                     "Записывает абонентов в новый файл электронных визитных карточек vCard 4.0\n"
                     "(RFC 6350, UTF-8): FN и N — ФИО (для строки без ФИО FN — должность, отдел,\n"
                     "e-mail или телефон), ORG — отдел, TITLE — должность, TEL;TYPE=work,voice —\n"
                     "городской телефон и вторым таким же номером внутренний, EMAIL;TYPE=work,\n"
                     "ADR;TYPE=work — кабинет (дополнение адреса) и город. Пустые значения не\n"
                     "пишутся. Без --search — все абоненты в порядке таблицы; с --search —\n"
                     "только найденные, как в окне поиска: каждый критерий СТОЛБЕЦ=ТЕКСТ\n"
                     "(%1) сравнивается\n"
                     "со столбцом точно, как написан.\n"
                     "Существующий файл не перезаписывается; при ошибке файл не появляется.")
                     .arg([] {
                         QStringList names;
                         for (const SubscriberRecord::Column column : SearchCriteria::columns())
                             names << SubscriberRecord::name(column);
                         return names.join(QLatin1String(", "));
                     }()),
         .run = contactCards},
    };
}

} // namespace ToolCommands
