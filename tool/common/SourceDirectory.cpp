#include "common/SourceDirectory.h"

#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "files/RegularFile.h"
#include "storage/RowIndex.h"
#include "storage/StorageReads.h"

#include <QFileInfo>

namespace SourceDirectory {

void check(const DirectoryLocation &location)
{
    if (location.isServer())
        return;
    const QString &path = location.text();
    if (!QFileInfo::exists(path))
        throw DataError(QStringLiteral("Файл «%1» не найден").arg(path), DataError::Kind::NotFound);
    RegularFile::check(path);
}

qint64 progressTotal(StorageReads &storage, const Progress &progress)
{
    if (!progress)
        return 0;
    // Only for the display: the caller reads the rows themselves afterwards, as one state.
    RowIndex index;
    storage.loadIdentities(index);
    return index.count();
}

} // namespace SourceDirectory
