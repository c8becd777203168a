#include "copy/DirectoryCopy.h"

#include "common/DirectoryTarget.h"
#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "files/RegularFile.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>

qint64 DirectoryCopy::run(const DirectoryLocation &from, const DirectoryLocation &to,
                          const Progress &progress)
{
    if (!from.isServer()) {
        if (!QFileInfo::exists(from.text()))
            throw DataError(QStringLiteral("Файл «%1» не найден").arg(from.text()),
                            DataError::Kind::NotFound);
        RegularFile::check(from.text());
    }
    if (from.isServer() == to.isServer() && from.text() == to.text())
        throw DataError(QStringLiteral("Справочник нельзя перенести в него же"));
    // The source first: a source that cannot be read must not leave a new target behind.
    const std::unique_ptr<DirectoryStorage> source = StorageFactory::create(from);
    source->open(DirectoryStorage::Access::ReadOnly);
    qint64 total = 0;
    if (progress) {
        // Only for the display: the rows themselves are read below as one state.
        RowIndex index;
        source->loadIdentities(index);
        total = index.count();
    }
    DirectoryTarget target(to, DirectoryTarget::Mode::NoRows);
    constexpr int PageRows = 16384;
    source->readAll(PageRows, [&](const RowBlock &page) {
        target.add(page);
        if (progress)
            progress(target.rowCount(), std::max(target.rowCount(), total));
    });
    source->close();
    target.commit();
    if (progress)
        progress(target.rowCount(), target.rowCount());
    return target.rowCount();
}
