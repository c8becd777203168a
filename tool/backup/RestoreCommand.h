#pragma once

#include "cli/ToolCommand.h"

// The "restore" command: a backup put back in place of a directory, all or nothing.
namespace RestoreCommand {

ToolCommand command();

} // namespace RestoreCommand
