#pragma once

#include "cli/ToolCommand.h"

// The "backup" command: one state of a directory in use, with its side tables, into a new file.
namespace BackupCommand {

ToolCommand command();

} // namespace BackupCommand
