#pragma once

#include "cli/ToolCommand.h"

// The "import" command: rows from a CSV file added to a directory.
namespace ImportCommand {

ToolCommand command();

} // namespace ImportCommand
