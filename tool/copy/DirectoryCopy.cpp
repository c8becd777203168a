#include "copy/DirectoryCopy.h"

#include "backup/DirectoryImage.h"
#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageSession.h"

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
    // The rows keep their identities, so the sync's keys go on naming them: the next sync into
    // the copy finds every row it made. The rights stay with the server they were given on.
    const DirectoryImage::Carried carried = DirectoryImage::carry(
        *source, to, StorageImage::Into::Empty, false, progress, total);
    source->session().close();
    return carried.rows;
}
