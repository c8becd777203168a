/*
 * Chooses the storage engine by the location: a server gets a PgStorage over a connection,
 * anything else a SqliteStorage on the location's text.
 */
#include "directory/StorageFactory.h"

#include "directory/DirectoryLocation.h"
#include "postgres/PgConnection.h"
#include "postgres/PgSessionShare.h"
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
        // The location's own source goes first; the default may itself still be null.
        if (!passwords)
            passwords = defaultPasswords;
        // Without a share, the storage gets a new connection of its own.
        PgSessionShare *share = location.sessionShare();
        return std::make_unique<PgStorage>(
            share ? share->connection(location.address(), passwords)
                  : std::make_shared<PgConnection>(location.address(), passwords));
    }
    return std::make_unique<SqliteStorage>(location.text());
}

void setDefaultPasswordSource(PasswordSource *source)
{
    defaultPasswords = source;
}

} // namespace StorageFactory
