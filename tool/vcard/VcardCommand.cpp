/*
 * Defines the command that exports subscribers as contact cards. contactCards() turns the repeated
 * search options into criteria, leaves the reading and writing to ContactCards::write(), and then
 * prints how many cards were written and, if any, how many rows were skipped. A DataError from the
 * export is not caught here, so no count is printed after a failure.
 */
#include "vcard/VcardCommand.h"

#include "cli/CommandContext.h"
#include "common/SearchOption.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "vcard/ContactCards.h"

namespace VcardCommand {

namespace {

int contactCards(CommandContext &tool, const ToolCall &call)
{
    SearchCriteria criteria;
    // read() fills criteria and returns a text saying what is wrong, empty when all is well. A bad
    // option ends the command here, before the output file is touched.
    if (const QString wrong = SearchOption::read(call.values(QStringLiteral("search")), criteria);
        !wrong.isEmpty())
        return tool.usageError(wrong);
    // first() needs a non-empty list, which is what minArguments = 1 below asks for.
    const QString vcf = call.arguments.first();
    const DirectoryLocation from = DirectoryLocation::fromArgument(
        call.option(QStringLiteral("from"), SubscriberRecord::fileName()));
    const ContactCards::Result result =
        ContactCards::write(from, vcf, criteria, tool.progress(QStringLiteral("Карточки")));
    // shortName() is used instead of the option's text because a server's connection string may
    // hold a password.
    tool.say(QStringLiteral("Записано карточек из «%1» в «%2»: %3.")
                 .arg(from.shortName(), vcf, QString::number(result.cards)));
    if (result.skipped > 0)
        tool.say(QStringLiteral("Пропущено строк без ФИО, должности, отдела, e-mail и "
                                "телефонов: %1.")
                     .arg(result.skipped));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    // The search option is repeatable so that several columns can be given as criteria in one
    // call.
    return {.name = QStringLiteral("vcard"),
            .arguments = QStringLiteral("КАРТОЧКИ.vcf"),
            .options = {{QStringLiteral("from"), QStringLiteral("ФАЙЛ")},
                        {QStringLiteral("search"), QStringLiteral("СТОЛБЕЦ=ТЕКСТ"),
                         /*repeatable=*/true}},
            .minArguments = 1,
            .maxArguments = 1,
            .wrongArguments = QStringLiteral("команде vcard нужен один файл vCard"),
            .help =
                QStringLiteral(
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
                    .arg(SearchCriteria::columnNames()),
            .run = contactCards};
}

} // namespace VcardCommand
