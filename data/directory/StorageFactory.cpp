#include "directory/StorageFactory.h"

#include "directory/DirectoryLocation.h"
#include "postgres/PgStorage.h"
#include "sqlite/SqliteStorage.h"

namespace StorageFactory {

std::unique_ptr<DirectoryStorage> create(const DirectoryLocation &location)
{
    if (location.isServer())
        return std::make_unique<PgStorage>(location.address(), location.passwordSource());
    return std::make_unique<SqliteStorage>(location.text());
}

} // namespace StorageFactory
