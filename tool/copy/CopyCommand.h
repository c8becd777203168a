#pragma once

#include "cli/ToolCommand.h"

// The "copy" command: every row of one directory moved into another, empty or new.
namespace CopyCommand {

ToolCommand command();

} // namespace CopyCommand
