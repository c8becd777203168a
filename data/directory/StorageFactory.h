#pragma once

#include <memory>

class DirectoryLocation;
class DirectoryStorage;
class PasswordSource;

// The one place that knows both engines: the storage for a directory's location, not yet open.
namespace StorageFactory {

std::unique_ptr<DirectoryStorage> create(const DirectoryLocation &location);

// Asked for a server's password when the location names no source of its own: the data tool's
// terminal, which every command then asks without knowing of it. Null, as at start, for none;
// the caller keeps the source alive while storages made meanwhile are.
void setDefaultPasswordSource(PasswordSource *source);

} // namespace StorageFactory
