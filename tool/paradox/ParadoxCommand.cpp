/*
 * Describes the import-paradox command and carries it out. command() returns the names, limits and
 * help together with importParadox as the function to run. That function turns the options into an
 * encoding and a target, leaves the move to ParadoxImporter::run, and reports from its result. A
 * DataError from the move is not caught here and goes on to the caller.
 */
#include "paradox/ParadoxCommand.h"

#include "cli/CommandContext.h"
#include "common/TextDecoder.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "paradox/ParadoxImporter.h"

#include <optional>

namespace ParadoxCommand {

namespace {

int importParadox(CommandContext &tool, const ToolCall &call)
{
    // Stays empty without the option, which leaves the choice to the code page in the table's
    // header.
    std::optional<TextDecoder::Encoding> encoding;
    if (call.has(QStringLiteral("encoding"))) {
        encoding = TextDecoder::fromName(call.option(QStringLiteral("encoding")));
        // TextDecoder knows UTF-8 too, so a name it accepts is not enough: only the two encodings
        // of a Paradox table may pass.
        if (!encoding || *encoding == TextDecoder::Encoding::Utf8)
            return tool.usageError(
                QStringLiteral("для таблицы Paradox годятся кодировки cp1251 и cp866, а не «%1»")
                    .arg(call.option(QStringLiteral("encoding"))));
    }
    // Relies on minArguments being 1 in command(); first() needs a list that is not empty.
    const QString paradox = call.arguments.first();
    const DirectoryLocation into = DirectoryLocation::fromArgument(
        call.option(QStringLiteral("into"), SubscriberRecord::fileName()));
    const ParadoxImporter::Result result =
        ParadoxImporter::run(paradox, into, encoding, tool.progress(QStringLiteral("Перенос")));
    // Names result.encoding and not the option, so the user sees which encoding was used when the
    // header chose it.
    tool.say(QStringLiteral("Перенесено абонентов из таблицы Paradox «%1» (кодировка %2) в новый "
                            "справочник %3: %4.")
                 .arg(paradox, TextDecoder::name(result.encoding), into.inSentence(),
                      QString::number(result.rows)));
    if (!result.ignoredFields.isEmpty())
        tool.say(QStringLiteral("Пропущены столбцы, которых нет в справочнике: %1.")
                     .arg(result.ignoredFields.join(QLatin1String(", "))));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    return {.name = QStringLiteral("import-paradox"),
            .arguments = QStringLiteral("ТАБЛИЦА.db"),
            .options = {{QStringLiteral("into"), QStringLiteral("ФАЙЛ")},
                        {QStringLiteral("encoding"), QStringLiteral("cp1251|cp866")}},
            .minArguments = 1,
            .maxArguments = 1,
            .wrongArguments = QStringLiteral("команде import-paradox нужна одна таблица Paradox"),
            .help = QStringLiteral(
                        "Переносит таблицу Paradox %1 с текстовыми столбцами справочника в\n"
                        "новый справочник (файл не должен существовать). Кодировка текста\n"
                        "(Windows-1251 или 866) берётся из заголовка таблицы, если не указана\n"
                        "ключом. Файл таблицы Paradox только читается и не изменяется.")
                        .arg(SubscriberRecord::tableName()),
            .run = importParadox};
}

} // namespace ParadoxCommand
