/*
 * Runs the "phones" command: checks the arguments, has the books written and tells the user the
 * counts. The format, the address and the search are checked first, each fault ending in a usage
 * error, so that a mistyped command touches neither the folder nor the directory.
 * RemotePhoneBooks::write() then does all the work, and its Result supplies the summary. command()
 * describes the arguments and options that phoneBooks() relies on, and names it as the function to
 * run.
 */
#include "phones/PhonesCommand.h"

#include "cli/CommandContext.h"
#include "common/SearchOption.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "phones/RemotePhoneBooks.h"

namespace PhonesCommand {

namespace {

// A DataError from the reading or the writing is not caught here and goes on to the caller; the
// value returned covers only usage errors and success.
int phoneBooks(CommandContext &tool, const ToolCall &call)
{
    // Letter case in the format does not matter, but the error quotes it as it was typed. at(0)
    // and at(1) rely on the two arguments that command() requires.
    const QString formatName = call.arguments.at(0).toLower();
    // The position in formatNames() is cast to the enum below, so the list and the enum must keep
    // the same order; an unknown name gives -1.
    const int format = int(RemotePhoneBooks::formatNames().indexOf(formatName));
    if (format < 0)
        return tool.usageError(QStringLiteral("формат телефонных книг — один из %1, а не «%2»")
                                   .arg(RemotePhoneBooks::formatNames().join(QStringLiteral(", ")),
                                        call.arguments.at(0)));
    const auto phoneFormat = RemotePhoneBooks::Format(format);
    const QString url = call.option(QStringLiteral("url"));
    // Refused here because checkUrl() accepts whatever it is given for a format that needs no
    // address, and the option would be ignored in silence.
    if (!RemotePhoneBooks::needsUrl(phoneFormat) && call.has(QStringLiteral("url")))
        return tool.usageError(QStringLiteral("книге формата %1 адрес --url не нужен: в ней "
                                              "нет ссылок")
                                   .arg(formatName));
    // Catches a missing address as well: an empty url is a fault for a format that needs one.
    if (const QString fault = RemotePhoneBooks::checkUrl(phoneFormat, url); !fault.isEmpty())
        return tool.usageError(fault);

    SearchCriteria criteria;
    // The returned text is the fault, and an empty one means that criteria can be used.
    if (const QString wrong = SearchOption::read(call.values(QStringLiteral("search")), criteria);
        !wrong.isEmpty())
        return tool.usageError(wrong);

    const QString folder = call.arguments.at(1);
    const DirectoryLocation from = DirectoryLocation::fromArgument(
        call.option(QStringLiteral("from"), SubscriberRecord::fileName()));
    // Returns only after the new folder is in place, so the summary below never speaks of books
    // that were not stored.
    const RemotePhoneBooks::Result result =
        RemotePhoneBooks::write(phoneFormat, from, folder, criteria, url,
                                tool.progress(QStringLiteral("Телефонные книги")));
    tool.say(QStringLiteral("Записаны телефонные книги %1 из «%2» в «%3»: абонентов %4, "
                            "отделов %5, файлов %6.")
                 .arg(formatName, from.shortName(), folder, QString::number(result.subscribers))
                 .arg(result.departments)
                 .arg(result.files));
    // A row whose number parts were all refused counts here as one row and below with each of its
    // parts.
    if (result.withoutNumber > 0)
        tool.say(QStringLiteral("Пропущено строк без номера, который можно набрать: %1.")
                     .arg(result.withoutNumber));
    // The 32 in this message repeats PhoneText::MaxDialLength, the limit that dialStrings()
    // applies, and has to change together with it.
    if (result.droppedNumbers > 0)
        tool.say(QStringLiteral("Не взято номеров с буквами или длиннее %1 знаков: %2.")
                     .arg(32)
                     .arg(result.droppedNumbers));
    // Warnings leave the result a success, since the books are already written.
    for (const QString &warning : result.warnings)
        tool.say(warning);
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    // Designated initializers must follow the order in which ToolCommand declares its members.
    // Only "search" is repeatable, which is why phoneBooks() reads it with values() and the others
    // with option().
    return {
        .name = QStringLiteral("phones"),
        .arguments = QStringLiteral("ФОРМАТ ПАПКА"),
        .options = {{QStringLiteral("from"), QStringLiteral("ФАЙЛ")},
                    {QStringLiteral("search"), QStringLiteral("СТОЛБЕЦ=ТЕКСТ"),
                     /*repeatable=*/true},
                    {QStringLiteral("url"), QStringLiteral("АДРЕС")}},
        .minArguments = 2,
        .maxArguments = 2,
        .wrongArguments = QStringLiteral("команде phones нужны формат и папка"),
        .help =
            QStringLiteral(
                "Записывает телефонные книги, которые IP-телефоны загружают по HTTP(S), в папку\n"
                "для веб-сервера. ФОРМАТ: yealink (Yealink и Fanvil: index.xml — меню отделов,\n"
                "dept-NNNN.xml — отдел, all.xml — все абоненты), grandstream (phonebook.xml с\n"
                "группами-отделами) или cisco (index.xml — меню отделов по 100 строк, отдел —\n"
                "страницами по 32 абонента). Абоненты сгруппированы по отделам и упорядочены\n"
                "по ФИО; первым идёт внутренний номер, за ним городской (в книге Cisco один\n"
                "номер: внутренний, а без него городской). Строки без номера пропускаются.\n"
                "--url — адрес, по которому веб-сервер отдаёт папку (нужен yealink и cisco).\n"
                "С --search — только найденные, как в окне поиска (%1).\n"
                "Папка заменяется целиком и сразу: новая пишется рядом и встаёт на место\n"
                "одним переименованием; при ошибке старая остаётся как была. Заменяется только\n"
                "пустая папка или записанная этой командой для того же формата.")
                .arg(SearchCriteria::columnNames()),
        .run = phoneBooks};
}

} // namespace PhonesCommand
