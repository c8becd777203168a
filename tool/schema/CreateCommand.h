#pragma once

#include "cli/ToolCommand.h"

// The "create" command: a new empty directory.
namespace CreateCommand {

ToolCommand command();

} // namespace CreateCommand
