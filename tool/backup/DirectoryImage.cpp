/*
 * Carries the contents of one directory into another. The source's readImage() drives the work: it
 * calls back with blocks of subscribers, side tables and history, and each callback writes its
 * block to the target between beginImage() and commitImage(). Write failures are rethrown with the
 * target's name, while read failures pass as they are, which shows which side failed.
 */
#include "backup/DirectoryImage.h"

#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "files/WriteFailure.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"

#include <algorithm>
#include <memory>

DirectoryImage::Carried DirectoryImage::carry(DirectoryStorage &source, const DirectoryLocation &to,
                                              StorageImage::Into into, bool rights,
                                              const Progress &progress, qint64 total)
{
    const std::unique_ptr<DirectoryStorage> target = StorageFactory::create(to);
    StorageImage &image = target->image();
    const auto writing = [&](const auto &work) {
        try {
            return work();
        } catch (const DataError &error) {
            throw WriteFailure::ofDirectory(to.inSentence(), error);
        }
    };
    // False means that the target already holds rows. This stands before the try block, so an
    // image that was not begun is not rolled back.
    if (!writing([&] { return image.beginImage(into); }))
        throw DataError(QStringLiteral("В справочнике %1 уже есть строки; переносить можно только "
                                       "в пустой или новый справочник")
                            .arg(to.inSentence()));
    Carried carried;
    try {
        std::vector<StorageImage::Grant> grants;
        constexpr int PageRows = 16384;
        source.image().readImage(
            PageRows,
            [&](const std::vector<qint64> &ids, const RowBlock &rows) {
                try {
                    image.writeRows(ids, rows);
                } catch (const DataError &error) {
                    // The row named by its place among those carried, from 1.
                    throw WriteFailure::ofDirectory(
                        to.inSentence(), error,
                        QStringLiteral("строка %1").arg(image.rowsWritten() + 1));
                }
                carried.rows += rows.rowCount();
                // Keeps the total from falling behind the count: 1200 rows carried against an
                // expected 1000 are shown as 1200 of 1200.
                if (progress)
                    progress(carried.rows, std::max(carried.rows, total));
            },
            [&](const SideTable &table, const RowBlock &rows) {
                writing([&] {
                    image.writeSideRows(table, rows);
                    return 0;
                });
                carried.sideRows += rows.rowCount();
            },
            [&](const RowBlock &entries) {
                writing([&] {
                    image.writeHistory(entries);
                    return 0;
                });
                carried.historyEntries += entries.rowCount();
            },
            grants);
        // The list is filled by readImage(), so it can be emptied only now.
        if (!rights)
            grants.clear();
        carried.rightsLeft = writing([&] { return image.applyGrants(grants); });
        // Commits last, so that a failure while granting rights undoes the rows as well.
        writing([&] {
            image.commitImage();
            return 0;
        });
    } catch (const DataError &) {
        image.rollbackImage();
        throw;
    }
    // Closes with count and total equal, even if fewer rows came than expected.
    if (progress)
        progress(carried.rows, carried.rows);
    return carried;
}
