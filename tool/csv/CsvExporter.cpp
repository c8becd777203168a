#include "csv/CsvExporter.h"

#include "common/NewFile.h"
#include "common/SourceDirectory.h"
#include "core/SubscriberRecord.h"
#include "csv/CsvWriter.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageReads.h"
#include "storage/StorageSession.h"

#include <algorithm>
#include <array>
#include <memory>

namespace {

// What a spreadsheet takes for the start of a formula: "=", "+", "-", "@", and the tab and
// carriage return that some of them skip before looking.
bool startsLikeAFormula(QByteArrayView value)
{
    return !value.isEmpty() && QByteArrayView("=+-@\t\r").contains(value.front());
}

} // namespace

qint64 CsvExporter::run(const DirectoryLocation &directory, const QString &csvFile,
                        const Progress &progress, Cells cells)
{
    SourceDirectory::check(directory);
    NewFile::refuseExisting(csvFile);
    const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(directory);
    storage->session().open(StorageSession::Access::ReadOnly);
    const qint64 total = SourceDirectory::progressTotal(storage->reads(), progress);

    // Written unnamed or under a temporary name and put in place at the end without replacing
    // anything, so that a file that appears at the name meanwhile is never overwritten.
    NewFile file(csvFile);
    file.open();
    CsvWriter writer(file.device());
    std::array<QByteArray, SubscriberRecord::ColumnCount> names;
    std::array<QByteArrayView, SubscriberRecord::ColumnCount> fields;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        names[c] = SubscriberRecord::name(c).toUtf8();
        fields[c] = names[c];
    }
    writer.writeRecord(fields);

    qint64 rows = 0;
    constexpr int PageRows = 16384;
    std::array<QByteArray, SubscriberRecord::ColumnCount> defused;
    storage->bulkLoad().readAll(PageRows, [&](const RowBlock &page) {
        for (int r = 0; r < page.rowCount(); ++r) {
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
                fields[c] = page.value(r, c);
                if (cells == Cells::SafeForSpreadsheets && startsLikeAFormula(fields[c])) {
                    defused[c] = '\'' + fields[c].toByteArray();
                    fields[c] = defused[c];
                }
            }
            writer.writeRecord(fields);
        }
        rows += page.rowCount();
        if (progress)
            progress(rows, std::max(rows, total));
    });
    storage->session().close();
    writer.flush();
    file.commit();
    if (progress)
        progress(rows, rows);
    return rows;
}
