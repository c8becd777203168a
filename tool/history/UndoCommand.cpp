/*
 * Reverses one history entry, chosen by the number that the history command prints. undo() checks
 * the number, opens the directory and leaves the reversal to the storage's own undo(), which
 * returns the entry concerned. That entry is then described with EntryText::what(), so the user
 * sees which change was taken back.
 */
#include "history/UndoCommand.h"

#include "cli/CommandContext.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "files/WriteFailure.h"
#include "history/EntryText.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageHistory.h"
#include "storage/StorageSession.h"

#include <memory>

namespace UndoCommand {

namespace {

int undo(CommandContext &tool, const ToolCall &call)
{
    bool ok = false;
    // first() needs a list that is not empty, hence minArguments = 1 in command(). Text such as
    // "12a" or a number beyond 64 bits clears ok; "-3" parses and is refused by the range test.
    const qint64 number = call.arguments.first().toLongLong(&ok);
    if (!ok || number <= 0)
        return tool.usageError(QStringLiteral("номер записи истории должен быть целым "
                                              "положительным числом, а не «%1»")
                                   .arg(call.arguments.first()));
    const DirectoryLocation where =
        DirectoryLocation::fromArgument(call.arguments.value(1, SubscriberRecord::fileName()));
    const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(where);
    // Declared outside the try block because the message after it still needs the entry.
    StorageHistory::Entry undone;
    try {
        storage->session().open(StorageSession::Access::Append);
        undone = storage->history().undo(number);
        // Closing belongs to the try block: if it fails, the error is thrown as a write failure
        // and no success is reported.
        storage->session().close();
    } catch (const DataError &error) {
        throw WriteFailure::ofDirectory(where.inSentence(), error);
    }
    // The words in brackets name the original change, not its reversal: undoing an insert of row
    // 17 says "добавление строки 17".
    tool.say(QStringLiteral("В справочнике %1 отменена запись истории № %2 (%3).")
                 .arg(where.inSentence(), QString::number(number), EntryText::what(undone)));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    return {.name = QStringLiteral("undo"),
            .arguments = QStringLiteral("НОМЕР [ФАЙЛ]"),
            .options = {},
            .minArguments = 1,
            .maxArguments = 2,
            .wrongArguments = QStringLiteral("команде undo нужен номер записи истории и не более "
                                             "чем один справочник"),
            .help = QStringLiteral(
                "Отменяет запись истории с этим номером (см. history): удалённую строку\n"
                "возвращает под её прежним номером, изменённой возвращает прежние значения,\n"
                "добавленную удаляет. Отказывает, ничего не меняя, если строка с тех пор\n"
                "изменилась (или удалена, или её номер снова занят). Сама отмена тоже\n"
                "записывается в историю, и её можно отменить так же."),
            .run = undo};
}

} // namespace UndoCommand
