#include "DirectoryStorage.h"

#include "DataError.h"
#include "DirectoryLocation.h"
#include "SqliteStorage.h"

std::unique_ptr<DirectoryStorage> DirectoryStorage::create(const DirectoryLocation &location)
{
    if (location.isServer())
        throw DataError(QStringLiteral("Справочник на сервере пока не поддерживается"));
    return std::make_unique<SqliteStorage>(location.text());
}
