/*
 * Connects the command line to PhoneBook: command() describes the command as data, and its run
 * field hands over phoneBook as the function to execute. phoneBook turns the arguments into a
 * target file and a directory, leaves the work to PhoneBook::write and reports the rows and pages
 * returned. Nothing is caught here, so a DataError from write passes to the caller before the
 * report.
 */
#include "phonebook/PhoneBookCommand.h"

#include "cli/CommandContext.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "phonebook/PhoneBook.h"

namespace PhoneBookCommand {

namespace {

int phoneBook(CommandContext &tool, const ToolCall &call)
{
    // first() needs a non-empty list, hence minArguments = 1 in command().
    const QString pdf = call.arguments.first();
    const DirectoryLocation from = DirectoryLocation::fromArgument(
        call.option(QStringLiteral("from"), SubscriberRecord::fileName()));
    const PhoneBook::Result result =
        PhoneBook::write(from, pdf, tool.progress(QStringLiteral("Телефонная книга")));
    // One arg() call fills all markers in a single pass, so a file named "a%3.pdf" is printed
    // unchanged; chained calls would put the row count into its name.
    tool.say(QStringLiteral("Телефонная книга «%1» из «%2»: абонентов %3, страниц %4.")
                 .arg(pdf, from.shortName(), QString::number(result.rows),
                      QString::number(result.pages)));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    // needsGui is set because PhoneBook::write needs a QGuiApplication.
    return {.name = QStringLiteral("phonebook"),
            .arguments = QStringLiteral("КНИГА.pdf"),
            .options = {{QStringLiteral("from"), QStringLiteral("ФАЙЛ")}},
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
            .run = phoneBook};
}

} // namespace PhoneBookCommand
