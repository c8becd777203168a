/*
 * Describes the export command in command() and carries it out in exportCsv, which the description
 * names as its run. exportCsv turns the arguments into a source directory, a target path and a
 * cell mode, leaves the copying to CsvExporter and prints the row count it returns. Exceptions
 * pass through uncaught, so the closing message and Success are reached only after the exporter
 * has returned.
 */
#include "csv/ExportCommand.h"

#include "cli/CommandContext.h"
#include "core/SubscriberRecord.h"
#include "csv/CsvExporter.h"
#include "directory/DirectoryLocation.h"

namespace ExportCommand {

namespace {

int exportCsv(CommandContext &tool, const ToolCall &call)
{
    // first() needs a non-empty list, hence minArguments = 1 in command().
    const QString csv = call.arguments.first();
    const DirectoryLocation from = DirectoryLocation::fromArgument(
        call.option(QStringLiteral("from"), SubscriberRecord::fileName()));
    // Cells stay exact unless the key is given, because added apostrophes would come back as part
    // of the values on import.
    const qint64 rows = CsvExporter::run(from, csv, tool.progress(QStringLiteral("Выгрузка")),
                                         call.has(QStringLiteral("safe-for-spreadsheets"))
                                             ? CsvExporter::Cells::SafeForSpreadsheets
                                             : CsvExporter::Cells::Exact);
    // One arg call with all three texts fills the places together, so a %2 or %3 inside a file
    // name stays as it is.
    tool.say(QStringLiteral("Выгружено абонентов из %1 в «%2»: %3.")
                 .arg(from.inSentence(QStringLiteral("справочника")), csv, QString::number(rows)));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    return {.name = QStringLiteral("export"),
            .arguments = QStringLiteral("ФАЙЛ.csv"),
            .options = {{QStringLiteral("from"), QStringLiteral("ФАЙЛ")},
                        {QStringLiteral("safe-for-spreadsheets"), {}, false, true}},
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
            .run = exportCsv};
}

} // namespace ExportCommand
