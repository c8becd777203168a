/*
 * Supplies the copy command as a description that a caller can list and run. command() builds it,
 * with the argument limits, the help text and a pointer to copy(), so nothing is opened until run
 * is called. copy() turns the two arguments into locations, leaves the transfer to
 * DirectoryCopy::run() and reports the number of rows it returns. No state is kept between calls.
 */
#include "copy/CopyCommand.h"

#include "cli/CommandContext.h"
#include "copy/DirectoryCopy.h"
#include "directory/DirectoryLocation.h"

namespace CopyCommand {

namespace {

int copy(CommandContext &tool, const ToolCall &call)
{
    // Both indexes rely on command() setting minArguments and maxArguments to 2.
    const DirectoryLocation from = DirectoryLocation::fromArgument(call.arguments[0]);
    const DirectoryLocation to = DirectoryLocation::fromArgument(call.arguments[1]);
    // A DataError thrown here is not caught, so the message and Success below are reached after a
    // complete copy.
    const qint64 rows = DirectoryCopy::run(from, to, tool.progress(QStringLiteral("Перенос")));
    tool.say(QStringLiteral("Перенесено абонентов из %1 в %2: %3.")
                 .arg(from.inSentence(QStringLiteral("справочника")),
                      to.inSentence(QStringLiteral("справочник")), QString::number(rows)));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    // The help promises the behaviour of DirectoryCopy::run(): same order, empty or missing
    // target, all or nothing. The two have to change together.
    return {.name = QStringLiteral("copy"),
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
            .run = copy};
}

} // namespace CopyCommand
