#pragma once

#include "storage/StorageBulkLoad.h"

class DirectoryLocation;
class DirectoryStorage;

// The one way the data tool opens a directory to add to it, making it where nothing is there.
namespace DirectoryOpening {

enum class Outcome
{
    Opened,
    Made,
    NotThere // nothing there, and nothing made
};

enum class IfMissing
{
    Make,
    Leave // a dry run's: it writes nothing, not even a new directory
};

// Opens the storage of the location to append to it. Where there is no directory (no file, no
// table), makes one, unless told to leave it; where something there may be no directory (a
// table without the columns, a file of another kind), making it tells them apart, as that is
// refused where something is there. Throws DataError: the opening's, or the making's where
// nothing was there, or where a server that takes only reads (a standby) or an account that may
// not make tables is what stops it.
Outcome openToAppend(DirectoryStorage &storage, const DirectoryLocation &where,
                     StorageBulkLoad::IfMadeMeanwhile meanwhile, IfMissing missing);

} // namespace DirectoryOpening
