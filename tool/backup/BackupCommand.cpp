/*
 * Writes a backup of a directory, kept in a file or on a server, to a new file and reports how
 * many subscribers were saved. command() describes the command to the tool and names backup() as
 * the function to run. That function refuses unsuitable targets first, then tries to copy the file
 * whole, and falls back on DirectoryImage to carry the contents over piece by piece.
 */
#include "backup/BackupCommand.h"

#include "backup/DirectoryImage.h"
#include "cli/CommandContext.h"
#include "common/NewFile.h"
#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowIndex.h"
#include "storage/StorageImage.h"
#include "storage/StorageReads.h"
#include "storage/StorageSession.h"

#include <memory>

namespace BackupCommand {

namespace {

int backup(CommandContext &tool, const ToolCall &call)
{
    // Both indexes rely on command() below, which sets the least and the greatest number of
    // arguments to 2.
    const DirectoryLocation from = DirectoryLocation::fromArgument(call.arguments[0]);
    const QString file = call.arguments[1];
    if (DirectoryLocation::isConnectionString(file))
        return tool.usageError(
            QStringLiteral("резервная копия записывается в файл, а не на сервер"));
    SourceDirectory::check(from);
    // Before any work: the backup never replaces a file, its own source included.
    NewFile::refuseExisting(file);
    const std::unique_ptr<DirectoryStorage> source = StorageFactory::create(from);
    source->session().open(StorageSession::Access::ReadOnly);
    const DirectoryLocation copy = DirectoryLocation::file(file);
    qint64 rows = 0;
    // A file is copied whole by the engine's online backup; a server's table is read in one
    // snapshot into a new directory file.
    if (source->image().copyWholeFile(file)) {
        // The rows are counted in the finished copy and not in the source, where others may have
        // added or removed some since the copy was made.
        source->session().close();
        const std::unique_ptr<DirectoryStorage> written = StorageFactory::create(copy);
        written->session().open(StorageSession::Access::ReadOnly);
        RowIndex index;
        written->reads().loadIdentities(index);
        rows = index.count();
    } else {
        const Progress progress = tool.progress(QStringLiteral("Резервная копия"));
        const qint64 total = SourceDirectory::progressTotal(source->reads(), progress);
        // Into::New asks for a target made from nothing, and true has the rights on the tables
        // carried along. The number of rows comes from the transfer itself, so the copy is not
        // opened again to count them.
        rows = DirectoryImage::carry(*source, copy, StorageImage::Into::New, true, progress, total)
                   .rows;
        source->session().close();
    }
    tool.say(QStringLiteral("Резервная копия %1 записана в %2: абонентов %3.")
                 .arg(from.inSentence(QStringLiteral("справочника")), copy.inSentence(),
                      QString::number(rows)));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    // Raising maxArguments or lowering minArguments would also need a change in backup(), which
    // reads exactly two.
    return {.name = QStringLiteral("backup"),
            .arguments = QStringLiteral("СПРАВОЧНИК ФАЙЛ"),
            .options = {},
            .minArguments = 2,
            .maxArguments = 2,
            .wrongArguments =
                QStringLiteral("команде backup нужны справочник и файл резервной копии"),
            .help = QStringLiteral(
                "Записывает резервную копию справочника в новый ФАЙЛ, пока с ним работают:\n"
                "одно его состояние, с таблицей синхронизации и (для сервера) правами на\n"
                "таблицы. Файл справочника копируется целиком (online backup SQLite); с\n"
                "сервера всё читается в одном снимке. Копия — сама файл справочника: её\n"
                "открывает программа, а возвращает на место команда restore.\n"
                "Существующий файл не перезаписывается."),
            .run = backup};
}

} // namespace BackupCommand
