/*
 * Deletes history entries older than a number of days and says how many went. prune() settles the
 * number of days before it creates the storage, then turns it into a moment in time for the
 * storage's own prune(). The result is reported only after the session has closed without an
 * error.
 */
#include "history/PruneHistoryCommand.h"

#include "cli/CommandContext.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "files/WriteFailure.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageHistory.h"
#include "storage/StorageSession.h"

#include <QDateTime>

#include <memory>

namespace PruneHistoryCommand {

namespace {

int prune(CommandContext &tool, const ToolCall &call)
{
    // 36600 days, a hundred years counted as leap years: 36600 is accepted, 36601 refused.
    constexpr int MaxDays = 100 * 366;
    int days = DefaultKeepDays;
    if (call.has(QStringLiteral("keep"))) {
        bool ok = false;
        // toInt() gives 0 for text that is no number, and 0 days would set the cutoff at the
        // present moment; ok has to be tested so that a typing error does not clear the history.
        days = call.option(QStringLiteral("keep")).toInt(&ok);
        if (!ok || days < 0 || days > MaxDays)
            return tool.usageError(QStringLiteral("--keep ждёт число дней от 0 до %1, а не «%2»")
                                       .arg(MaxDays)
                                       .arg(call.option(QStringLiteral("keep"))));
    }
    const DirectoryLocation where =
        DirectoryLocation::fromArgument(call.arguments.value(0, SubscriberRecord::fileName()));
    const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(where);
    qint64 removed = 0;
    try {
        storage->session().open(StorageSession::Access::Append);
        // The cutoff keeps the time of day: --keep 30 run on 31 May at 02:00 gives 1 May at 02:00,
        // not midnight.
        removed = storage->history().prune(QDateTime::currentDateTime().addDays(-days));
        storage->session().close();
    } catch (const DataError &error) {
        throw WriteFailure::ofDirectory(where.inSentence(), error);
    }
    // One arg() call fills all three places at once, so a "%2" within the directory's name stays
    // as it is; this form takes strings only, hence QString::number().
    tool.say(QStringLiteral("Из истории изменений справочника %1 удалены записи старше %2 дн.: %3.")
                 .arg(where.inSentence(), QString::number(days), QString::number(removed)));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    // The help text takes its default from the same constant as prune(), so the two cannot differ.
    return {.name = QStringLiteral("prune-history"),
            .arguments = QStringLiteral("[ФАЙЛ]"),
            .options = {{QStringLiteral("keep"), QStringLiteral("ДНЕЙ")}},
            .minArguments = 0,
            .maxArguments = 1,
            .wrongArguments =
                QStringLiteral("команде prune-history нужен не более чем один справочник"),
            .help = QStringLiteral(
                "Удаляет из истории изменений записи старше --keep ДНЕЙ (по умолчанию %1)\n"
                "и отмечает в ней, докуда история удалена. Запускается каждую ночь; на\n"
                "сервере — от имени владельца таблицы. Пока идёт, запись в справочник ждёт.")
                        .arg(DefaultKeepDays),
            .run = prune};
}

} // namespace PruneHistoryCommand
