#include "vcard/ContactCards.h"

#include "common/NewFile.h"
#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"
#include "directory/DirectoryLocation.h"
#include "vcard/VCardWriter.h"

#include <algorithm>

ContactCards::Result ContactCards::write(const DirectoryLocation &directory, const QString &vcfFile,
                                         const SearchCriteria &criteria, const Progress &progress)
{
    SourceDirectory::check(directory);
    // A server by its database alone: the connection string may hold a password.
    const QString &name = directory.shortName();
    NewFile::refuseExisting(vcfFile);

    DataSource source;
    TableDataset table;
    QueryDataset query;
    table.setLocation(directory);
    query.setLocation(directory);
    const bool search = std::any_of(criteria.texts.begin(), criteria.texts.end(),
                                    [](const QString &text) { return !text.isEmpty(); });
    Dataset *rows = &table;
    if (search) {
        const SearchStatement statement = BuildSearchStatement(criteria);
        rows = &query;
        try {
            RunSearch(source, query, statement);
        } catch (const DataError &error) { // the engine's text alone names no file
            throw error.reworded(QStringLiteral("Не удалось найти абонентов в справочнике «%1»: %2")
                                     .arg(name, error.message()));
        }
    } else {
        try {
            ShowAllRecords(source, table);
        } catch (const DataError &error) {
            throw error.reworded(QStringLiteral("Не удалось прочитать справочник «%1»: %2")
                                     .arg(name, error.message()));
        }
    }

    NewFile file(vcfFile);
    file.open();
    Result result;
    const int count = rows->rowCount();
    VCardWriter::Values values;
    for (int r = 0; r < count; ++r) {
        try {
            rows->moveTo(r);
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                values[c] = rows->fieldText(c);
        } catch (const DataError &error) {
            throw error.reworded(QStringLiteral("Не удалось прочитать справочник «%1»: %2")
                                     .arg(name, error.message()));
        }
        const QByteArray card = VCardWriter::card(values);
        if (card.isEmpty()) {
            ++result.skipped;
            continue;
        }
        file.write(card);
        ++result.cards;
        if (progress && r % 4096 == 0)
            progress(r, count);
    }
    file.commit();
    if (progress)
        progress(count, count);
    return result;
}
