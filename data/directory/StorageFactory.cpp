#include "directory/StorageFactory.h"

#include "directory/DirectoryLocation.h"
#include "postgres/PgStorage.h"
#include "sqlite/SqliteStorage.h"

namespace StorageFactory {

namespace {

PasswordSource *defaultPasswords = nullptr;

} // namespace

std::unique_ptr<DirectoryStorage> create(const DirectoryLocation &location)
{
    if (location.isServer()) {
        PasswordSource *passwords = location.passwordSource();
        return std::make_unique<PgStorage>(location.address(),
                                           passwords ? passwords : defaultPasswords);
    }
    return std::make_unique<SqliteStorage>(location.text());
}

void setDefaultPasswordSource(PasswordSource *source)
{
    defaultPasswords = source;
}

} // namespace StorageFactory
