#pragma once

#include "common/Progress.h"

#include <QtGlobal>

class DirectoryLocation;
class StorageReads;

// What the commands that read a directory check and measure before they read it.
namespace SourceDirectory {

// Throws DataError when a directory file is missing or is no plain file: a pipe would hold the
// engine's open() for ever. A server is left to the engine.
void check(const DirectoryLocation &location);

// The rows an open storage holds, for a progress display to count towards; 0 without one,
// since counting them loads every row's identity.
qint64 progressTotal(StorageReads &storage, const Progress &progress);

} // namespace SourceDirectory
