/*
 * Defines a command that makes an empty directory at the place its one optional argument names, or
 * under the default file name when there is none. command() supplies the name, argument limits and
 * help, and create() does the work.
 */
#include "schema/CreateCommand.h"

#include "cli/CommandContext.h"
#include "common/DirectoryTarget.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"

namespace CreateCommand {

namespace {

int create(CommandContext &tool, const ToolCall &call)
{
    const DirectoryLocation file =
        DirectoryLocation::fromArgument(call.arguments.value(0, SubscriberRecord::fileName()));
    DirectoryTarget target(file, DirectoryTarget::Mode::New);
    // The message comes after commit(), so an exception thrown on the way never leaves a claim of
    // success behind.
    target.commit();
    tool.say(QStringLiteral("Создан пустой справочник %1.").arg(file.inSentence()));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    return {.name = QStringLiteral("create"),
            .arguments = QStringLiteral("[ФАЙЛ]"),
            .options = {},
            .minArguments = 0,
            .maxArguments = 1,
            .wrongArguments = QStringLiteral("команде create нужен не более чем один файл"),
            .help = QStringLiteral("Создаёт новый пустой справочник: таблицу %1 со столбцами\n"
                                   "%2.\n"
                                   "Существующий файл не перезаписывается.")
                        .arg(SubscriberRecord::tableName(), SubscriberRecord::columnList()),
            .run = create};
}

} // namespace CreateCommand
