/*
 * Adds the rows of a CSV file to a directory for the import command, whose description command()
 * returns with importCsv as its run. importCsv settles the encoding first, then the two places,
 * and leaves the reading and storing to CsvImporter. The result, a row count and whether the
 * directory was made on this run, decides the wording of the closing message.
 */
#include "csv/ImportCommand.h"

#include "cli/CommandContext.h"
#include "common/TextDecoder.h"
#include "core/SubscriberRecord.h"
#include "csv/CsvImporter.h"
#include "directory/DirectoryLocation.h"

namespace ImportCommand {

namespace {

int importCsv(CommandContext &tool, const ToolCall &call)
{
    auto encoding = TextDecoder::Encoding::Utf8;
    if (call.has(QStringLiteral("encoding"))) {
        // The result is empty for an unknown name, so it is tested before it is dereferenced.
        // Returning here, before CsvImporter runs, means that a mistyped encoding loads nothing.
        const auto named = TextDecoder::fromName(call.option(QStringLiteral("encoding")));
        if (!named)
            return tool.usageError(
                QStringLiteral("неизвестная кодировка «%1»; известны utf-8, cp1251, cp866")
                    .arg(call.option(QStringLiteral("encoding"))));
        encoding = *named;
    }
    const QString csv = call.arguments.first();
    // Without the into key the rows go to the directory named by SubscriberRecord::fileName(), the
    // same default that export reads from.
    const DirectoryLocation into = DirectoryLocation::fromArgument(
        call.option(QStringLiteral("into"), SubscriberRecord::fileName()));
    const CsvImporter::Result result =
        CsvImporter::run(csv, into, encoding, tool.progress(QStringLiteral("Загрузка")));
    const QString target = result.madeFile ? QStringLiteral("новый справочник ") + into.inSentence()
                                           : into.inSentence(QStringLiteral("справочник"));
    tool.say(QStringLiteral("Добавлено абонентов из «%1» в %2: %3.")
                 .arg(csv, target, QString::number(result.rows)));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    return {.name = QStringLiteral("import"),
            .arguments = QStringLiteral("ФАЙЛ.csv"),
            .options = {{QStringLiteral("into"), QStringLiteral("ФАЙЛ")},
                        {QStringLiteral("encoding"), QStringLiteral("cp1251")}},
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
            .run = importCsv};
}

} // namespace ImportCommand
