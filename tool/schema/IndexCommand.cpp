/*
 * Adds to an existing directory whatever it lacks for searching and for keeping history. index()
 * opens the storage once and runs four steps in a fixed order: indexes, row counters, side tables,
 * history. Each step reports what it added, and those reports decide which messages are printed at
 * the end. Failures after the first step are reworded to begin with what became of the indexes,
 * since that work is not undone.
 */
#include "schema/IndexCommand.h"

#include "cli/CommandContext.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "files/WriteFailure.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageHistory.h"
#include "storage/StorageSchema.h"
#include "storage/StorageSession.h"

#include <memory>

namespace IndexCommand {

namespace {

int index(CommandContext &tool, const ToolCall &call)
{
    const DirectoryLocation where =
        DirectoryLocation::fromArgument(call.arguments.value(0, SubscriberRecord::fileName()));
    // The location decides which storage is created; from here on, files and servers take the same
    // path.
    const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(where);
    const Progress progress = tool.progress(QStringLiteral("Индексы"));
    int made = 0;
    bool counts = false;
    QStringList sideTables;
    try {
        storage->session().open(StorageSession::Access::Append);
        // The callback checks progress before each call, because it may be empty.
        made = storage->schema().addIndexes([&](int done, int missing) {
            if (progress)
                progress(done, missing);
        });
    } catch (const DataError &error) {
        // Opening and index building share this handler: a failure in either ends the command
        // before there is any result to tell of.
        throw WriteFailure::ofDirectory(where.inSentence(), error);
    }
    // What was made stays made: the sentence tells both.
    const QString indexes =
        made > 0 ? QStringLiteral("В справочник %1 добавлены индексы поиска: %2 из %3")
                       .arg(where.inSentence(), QString::number(made),
                            QString::number(SearchCriteria::Count))
                 : QStringLiteral("В справочнике %1 все индексы поиска есть").arg(where.inSentence());
    try {
        counts = storage->schema().addSearchCounts();
    } catch (const DataError &error) {
        // The indexes sentence has no full stop because it is the first half of this one: "...
        // added: 2 of N, but the row counters were not added: reason". With made at 0 it says
        // instead that all the indexes are there.
        throw error.reworded(QStringLiteral("%1, но счётчики строк для поиска не добавлены: %2")
                                 .arg(indexes, error.message()));
    }
    try {
        sideTables = storage->schema().addSideTables();
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("%1, но служебные таблицы не добавлены: %2")
                                 .arg(indexes, error.message()));
    }
    bool history = false;
    try {
        history = storage->history().addHistory();
        // Closing is inside the try so that an error raised by it is also told together with the
        // state of the indexes.
        storage->session().close();
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("%1, но история изменений не добавлена: %2")
                                 .arg(indexes, error.message()));
    }
    // Said only when all four steps had nothing to add. If the indexes were complete but the
    // counters were new, this stays silent and only the message on the counters appears.
    if (made == 0 && !counts && sideTables.isEmpty() && !history)
        tool.say(QStringLiteral("В справочнике %1 уже есть все индексы поиска.")
                     .arg(where.inSentence()));
    if (made > 0)
        tool.say(QStringLiteral("В справочник %1 добавлены индексы поиска: %2 из %3.")
                     .arg(where.inSentence(), QString::number(made),
                          QString::number(SearchCriteria::Count)));
    if (counts)
        tool.say(QStringLiteral("В справочник %1 добавлены счётчики строк для поиска.")
                     .arg(where.inSentence()));
    // One line per table added; an empty list prints nothing.
    for (const QString &table : sideTables)
        tool.say(QStringLiteral("В справочник %1 добавлена служебная таблица «%2».")
                     .arg(where.inSentence(), table));
    if (history)
        tool.say(QStringLiteral("В справочник %1 добавлена история изменений: таблица \"%2\" и "
                                "триггеры, которые записывают в неё каждое изменение.")
                     .arg(where.inSentence(), StorageHistory::tableName()));
    return CommandContext::Success;
}

} // namespace

ToolCommand command()
{
    // The help takes its list of columns from SearchCriteria, so the text follows the criteria
    // when they change.
    return {.name = QStringLiteral("index"),
            .arguments = QStringLiteral("[ФАЙЛ]"),
            .options = {},
            .minArguments = 0,
            .maxArguments = 1,
            .wrongArguments = QStringLiteral("команде index нужен не более чем один справочник"),
            .help =
                QStringLiteral(
                    "Добавляет в справочник, созданный не этой программой или её прежней версией,\n"
                    "индексы по столбцам поиска, чтобы поиск находил строки сразу, а не читал\n"
                    "всю таблицу: %1.\n"
                    "Те, что уже есть, не трогает; повторный запуск ничего не меняет. В файле —\n"
                    "всё или ничего; на сервере каждый индекс строится, не мешая ни чтению,\n"
                    "ни записи (CREATE INDEX CONCURRENTLY).\n"
                    "Добавляет и историю изменений (см. history), если её нет: таблицу\n"
                    "\"RedEzo_history\" и триггеры; на сервере это может только владелец таблицы.\n"
                    "Справочники, созданные командами create, import, import-paradox, demo и\n"
                    "copy, получают индексы и историю сразу.")
                    .arg(SearchCriteria::columnNames()),
            .run = index};
}

} // namespace IndexCommand
