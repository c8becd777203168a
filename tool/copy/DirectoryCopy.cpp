#include "copy/DirectoryCopy.h"

#include "common/DirectoryTarget.h"
#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageReads.h"
#include "storage/StorageSession.h"

#include <algorithm>
#include <memory>

qint64 DirectoryCopy::run(const DirectoryLocation &from, const DirectoryLocation &to,
                          const Progress &progress)
{
    SourceDirectory::check(from);
    if (from.sameDirectoryAs(to))
        throw DataError(QStringLiteral("Справочник нельзя перенести в него же"));
    // The source first: a source that cannot be read must not leave a new target behind.
    const std::unique_ptr<DirectoryStorage> source = StorageFactory::create(from);
    source->session().open(StorageSession::Access::ReadOnly);
    const qint64 total = SourceDirectory::progressTotal(source->reads(), progress);
    DirectoryTarget target(to, DirectoryTarget::Mode::NoRows);
    constexpr int PageRows = 16384;
    source->bulkLoad().readAll(PageRows, [&](const RowBlock &page) {
        target.add(page);
        if (progress)
            progress(target.rowCount(), std::max(target.rowCount(), total));
    });
    source->session().close();
    target.commit();
    if (progress)
        progress(target.rowCount(), target.rowCount());
    return target.rowCount();
}
