/*
 * Checks the row count given on the command line, then has DemoDirectory fill a directory with
 * that many invented subscribers. command() describes the arguments and names demo() as the
 * function to run.
 */
#include "demo/DemoCommand.h"

#include "cli/CommandContext.h"
#include "core/SubscriberRecord.h"
#include "demo/DemoDirectory.h"
#include "directory/DirectoryLocation.h"

namespace DemoCommand {

namespace {

int demo(CommandContext &tool, const ToolCall &call)
{
    constexpr qint64 MaxRows = 100'000'000;
    bool ok = false;
    // Text that is not a number also converts to 0, which is a valid count, so only ok tells the
    // two apart.
    const qint64 count = call.arguments.first().toLongLong(&ok);
    if (!ok || count < 0 || count > MaxRows)
        return tool.usageError(QStringLiteral("число абонентов должно быть от 0 до %1, а не «%2»")
                                   .arg(MaxRows)
                                   .arg(call.arguments.first()));
    // value() returns the default when there is no second argument, where at(1) would be out of
    // range.
    const DirectoryLocation file =
        DirectoryLocation::fromArgument(call.arguments.value(1, SubscriberRecord::fileName()));
    DemoDirectory::write(file, count, tool.progress(QStringLiteral("Создание")));
    tool.say(QStringLiteral("Создан демонстрационный справочник %1, абонентов: %2.")
                 .arg(file.inSentence(), QString::number(count)));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    return {
        .name = QStringLiteral("demo"),
        .arguments = QStringLiteral("N [ФАЙЛ]"),
        .options = {},
        .minArguments = 1,
        .maxArguments = 2,
        .wrongArguments = QStringLiteral("команде demo нужно число абонентов и, если нужно, файл"),
        .help = QStringLiteral("Создаёт справочник из N вымышленных абонентов, чтобы опробовать\n"
                               "программу. Одно и то же N всегда даёт одни и те же строки."),
        .run = demo};
}

} // namespace DemoCommand
