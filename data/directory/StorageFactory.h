#pragma once

#include <memory>

class DirectoryLocation;
class DirectoryStorage;

// The one place that knows both engines: the storage for a directory's location, not yet open.
namespace StorageFactory {

std::unique_ptr<DirectoryStorage> create(const DirectoryLocation &location);

} // namespace StorageFactory
