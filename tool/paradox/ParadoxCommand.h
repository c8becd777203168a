#pragma once

#include "cli/ToolCommand.h"

// The "import-paradox" command: a Paradox table moved into a new directory.
namespace ParadoxCommand {

ToolCommand command();

} // namespace ParadoxCommand
