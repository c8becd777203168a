/*
 * Prints a directory's recorded changes, optionally from a given time or only those holding a
 * text. command() describes the arguments and hands over history(), which checks the options
 * first, then opens the storage read-only and lets read() pass it one entry at a time. Each entry
 * is formatted, filtered, printed and counted in that callback. The total and a warning about
 * missing triggers follow once the session is closed.
 */
#include "history/HistoryCommand.h"

#include "cli/CommandContext.h"
#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "history/EntryText.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageHistory.h"
#include "storage/StorageSession.h"

#include <QDateTime>

#include <memory>

namespace HistoryCommand {

namespace {

// A date, or a date and a time to the minute or the second, in local time; invalid for
// anything else.
QDateTime sinceWhen(const QString &text)
{
    // The ISO form with a T is taken as well: "2024-05-01T10:22" becomes "2024-05-01 10:22" and
    // fits the second format.
    QString written = text.trimmed();
    written.replace(QLatin1Char('T'), QLatin1Char(' '));
    // A format has to fit the whole text, so "2024-05-01" fails the first two and the third reads
    // it as midnight at the start of that day.
    for (const char *format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
        const QDateTime time = QDateTime::fromString(written, QLatin1String(format));
        if (time.isValid())
            return time;
    }
    return {};
}

int history(CommandContext &tool, const ToolCall &call)
{
    // Stays invalid without --since and goes to read() like that; a --since that cannot be read
    // ends the run before the directory is touched.
    QDateTime since;
    if (call.has(QStringLiteral("since"))) {
        since = sinceWhen(call.option(QStringLiteral("since")));
        if (!since.isValid())
            return tool.usageError(QStringLiteral("--since ждёт дату ГГГГ-ММ-ДД или дату и время "
                                                  "ГГГГ-ММ-ДД ЧЧ:ММ[:СС], а не «%1»")
                                       .arg(call.option(QStringLiteral("since"))));
    }
    const QString search = call.option(QStringLiteral("search"));
    const DirectoryLocation where =
        DirectoryLocation::fromArgument(call.arguments.value(0, SubscriberRecord::fileName()));
    // Outside the try block, so an error thrown here keeps its own wording.
    SourceDirectory::check(where);
    const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(where);
    qint64 shown = 0;
    bool recording = false;
    try {
        storage->session().open(StorageSession::Access::ReadOnly);
        StorageHistory &changes = storage->history();
        // Lines are said as the entries come, so a failure midway leaves those already said
        // standing, without a total after them.
        changes.read(since, [&](const StorageHistory::Entry &entry) {
            const QString line = EntryText::line(entry);
            // The search is tested for emptiness first, so --search with an empty text filters
            // nothing. With ten entries, two of which changed nothing and three of the rest
            // matching, the total is 3.
            if (line.isEmpty() || (!search.isEmpty() && !EntryText::mentions(entry, search)))
                return;
            tool.say(line);
            ++shown;
        });
        // Asked while the session is open and kept for the warning, which is given after closing.
        recording = changes.hasHistory();
        storage->session().close();
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("История изменений справочника %1 не прочитана: %2")
                                 .arg(where.inSentence(), error.message()));
    }
    tool.say(QStringLiteral("Записей: %1.").arg(shown));
    // Still a success: older entries can be read even where new changes are no longer recorded.
    if (!recording)
        tool.say(QStringLiteral("Внимание: триггеров истории в справочнике нет или они отключены, "
                                "изменения сейчас не записываются; команда index создаст их."));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    return {.name = QStringLiteral("history"),
            .arguments = QStringLiteral("[ФАЙЛ]"),
            .options = {{QStringLiteral("since"), QStringLiteral("КОГДА")},
                        {QStringLiteral("search"), QStringLiteral("ТЕКСТ")}},
            .minArguments = 0,
            .maxArguments = 1,
            .wrongArguments = QStringLiteral("команде history нужен не более чем один справочник"),
            .help = QStringLiteral(
                "Показывает историю изменений справочника, старые записи первыми: номер записи,\n"
                "время, на сервере — учётную запись и программу (application_name), что\n"
                "сделано (добавление, изменение, удаление строки) и какие значения были и\n"
                "стали (у изменения — только изменённые поля). Историю ведут триггеры в самой\n"
                "базе, так что в ней все изменения: программы, этой утилиты, синхронизации,\n"
                "psql и sqlite3. --since КОГДА (ГГГГ-ММ-ДД или ГГГГ-ММ-ДД ЧЧ:ММ) — только с\n"
                "этого времени; --search ТЕКСТ — только записи, где текст есть в значении\n"
                "до или после, в учётной записи или в программе (без учёта регистра).\n"
                "На сервере историю читают только владелец таблицы и те, кому он это\n"
                "разрешил (GRANT SELECT ON \"RedEzo_history\")."),
            .run = history};
}

} // namespace HistoryCommand
