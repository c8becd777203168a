#include "directory/DirectoryOpening.h"

#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageSession.h"

namespace DirectoryOpening {

Outcome openToAppend(DirectoryStorage &storage, const DirectoryLocation &where,
                     StorageBulkLoad::IfMadeMeanwhile meanwhile, IfMissing missing)
{
    try {
        storage.session().open(StorageSession::Access::Append);
        return Outcome::Opened;
    } catch (const DataError &error) {
        const auto kind = error.kind();
        if (kind != DataError::Kind::NotFound && kind != DataError::Kind::NotDirectory)
            throw;
        if (missing == IfMissing::Leave)
            return Outcome::NotThere;
        try {
            storage.bulkLoad().create(meanwhile);
        } catch (const DataError &refusal) {
            // Nothing there: what stops the making is what the user needs to hear. Something
            // that may be no directory stays what the user hears about, unless a server that
            // takes only reads is what stops it.
            if (kind == DataError::Kind::NotFound ||
                (where.isServer() && refusal.kind() == DataError::Kind::ReadOnly))
                throw;
            throw error;
        }
        return Outcome::Made;
    }
}

} // namespace DirectoryOpening
