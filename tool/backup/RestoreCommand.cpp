/*
 * Replaces a directory's contents with those of a backup file and reports the result in Russian
 * sentences. The first argument is the source and the second the target; the backup is checked and
 * opened read-only, and DirectoryImage::carry does the whole transfer in one call, so no other
 * step here writes to the target. Bad arguments end in a usage error or a DataError before the
 * carry starts; a DataError from any later step passes through uncaught to the caller.
 */
#include "backup/RestoreCommand.h"

#include "backup/DirectoryImage.h"
#include "cli/CommandContext.h"
#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageImage.h"
#include "storage/StorageSession.h"

#include <memory>

namespace RestoreCommand {

namespace {

int restore(CommandContext &tool, const ToolCall &call)
{
    const QString file = call.arguments[0];
    // A connection string names a server, which can be a target but not a backup, so it is refused
    // before a location is built from it.
    if (DirectoryLocation::isConnectionString(file))
        return tool.usageError(QStringLiteral("резервная копия — файл, а не сервер"));
    const DirectoryLocation backup = DirectoryLocation::file(file);
    const DirectoryLocation to = DirectoryLocation::fromArgument(call.arguments[1]);
    SourceDirectory::check(backup);
    if (backup.sameDirectoryAs(to))
        throw DataError(QStringLiteral("Резервную копию %1 нельзя восстановить в неё же: укажите "
                                       "справочник, который она заменит")
                            .arg(backup.inSentence()));
    // Opened as any directory file from outside is: one that is damaged, or would run code of
    // its own, is refused before the directory is touched.
    const std::unique_ptr<DirectoryStorage> source = StorageFactory::create(backup);
    source->session().open(StorageSession::Access::ReadOnly);
    const Progress progress = tool.progress(QStringLiteral("Восстановление"));
    const qint64 total = SourceDirectory::progressTotal(source->reads(), progress);
    // Into::Replace lets the target already hold rows, where Into::Empty would refuse it; true
    // asks for the rights on the tables as well.
    const DirectoryImage::Carried carried =
        DirectoryImage::carry(*source, to, StorageImage::Into::Replace, true, progress, total);
    source->session().close();
    tool.say(QStringLiteral("Справочник %1 восстановлен из резервной копии %2: абонентов %3.")
                 .arg(to.inSentence(), backup.inSentence(), QString::number(carried.rows)));
    // Rights left out do not fail the command: each gets a line of its own and the exit status is
    // still Success.
    for (const QString &left : carried.rightsLeft)
        tool.say(QStringLiteral("Не восстановлено: %1.").arg(left));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    return {.name = QStringLiteral("restore"),
            .arguments = QStringLiteral("ФАЙЛ СПРАВОЧНИК"),
            .options = {},
            .minArguments = 2,
            .maxArguments = 2,
            .wrongArguments =
                QStringLiteral("команде restore нужны файл резервной копии и справочник"),
            .help = QStringLiteral(
                "Возвращает резервную копию из ФАЙЛА (команда backup) на место справочника,\n"
                "всё или ничего: строки с прежними номерами, таблица синхронизации,\n"
                "история изменений, какой она была в копии, с одной записью о восстановлении,\n"
                "на сервере — таблица с индексами, счётчиками и правами, если её нет.\n"
                "Открытые программы перечитывают справочник. На сервере восстанавливает только\n"
                "владелец таблицы; право для роли, которой нет, называется, но не мешает.\n"
                "Повреждённый или чужой файл не принимается."),
            .run = restore};
}

} // namespace RestoreCommand
