#include "vcard/ContactCards.h"

#include "common/NewFile.h"
#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageSession.h"
#include "vcard/VCardWriter.h"

#include <functional>
#include <memory>

ContactCards::Result ContactCards::write(const DirectoryLocation &directory, const QString &vcfFile,
                                         const SearchCriteria &criteria, const Progress &progress)
{
    SourceDirectory::check(directory);
    // A server by its database alone: the connection string may hold a password.
    const QString &name = directory.shortName();
    NewFile::refuseExisting(vcfFile);

    // With no criterion filled, no conditions: every row.
    const std::vector<SearchCondition> conditions = BuildSearchStatement(criteria).conditions;
    // The engine's text alone names no file; until the first rows come, a search's failure is
    // one to find them.
    bool rowsCame = false;
    const auto failure = [&](const DataError &error) {
        return error.reworded(
            (conditions.empty() || rowsCame
                 ? QStringLiteral("Не удалось прочитать справочник «%1»: %2")
                 : QStringLiteral("Не удалось найти абонентов в справочнике «%1»: %2"))
                .arg(name, error.message()));
    };
    const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(directory);
    try {
        storage->session().open(StorageSession::Access::ReadOnly);
    } catch (const DataError &error) {
        throw failure(error);
    }

    NewFile file(vcfFile);
    file.open();
    Result result;
    qint64 total = 0;
    qint64 read = 0;
    // Whether what fails is the reading, not the file written or the progress told.
    bool reading = true;
    VCardWriter::Values values;
    constexpr int PageRows = 4096;
    try {
        // The rows found and their values in one state of the directory, so that no card is
        // of someone another program moved out of what was searched for meanwhile.
        storage->bulkLoad().readFound(
            conditions, PageRows,
            progress ? std::function<void(qint64)>([&total](qint64 rows) { total = rows; })
                     : std::function<void(qint64)>(),
            [&](const RowBlock &rows) {
                rowsCame = true;
                reading = false;
                for (int r = 0; r < rows.rowCount(); ++r, ++read) {
                    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                        values[c] = rows.text(r, c);
                    const QByteArray card = VCardWriter::card(values);
                    if (card.isEmpty()) {
                        ++result.skipped;
                        continue;
                    }
                    file.write(card);
                    ++result.cards;
                    if (progress && read % 4096 == 0)
                        progress(read, total);
                }
                reading = true;
            });
    } catch (const DataError &error) {
        if (!reading)
            throw;
        throw failure(error);
    }
    storage->session().close();
    file.commit();
    if (progress)
        progress(read, read);
    return result;
}
