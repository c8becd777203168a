/*
 * Picks the storage for a location: PgStorage with its password source for a server, SqliteStorage
 * for anything else.
 */
#include "DirectoryStorage.h"

#include "DirectoryLocation.h"
#include "PgStorage.h"
#include "SqliteStorage.h"

std::unique_ptr<DirectoryStorage> DirectoryStorage::create(const DirectoryLocation &location)
{
    if (location.isServer())
        return std::make_unique<PgStorage>(location.text(), location.passwordSource());
    return std::make_unique<SqliteStorage>(location.text());
}
