#pragma once

#include "cli/ToolCommand.h"

// The "history" command: the directory's history of changes, oldest first.
namespace HistoryCommand {

ToolCommand command();

} // namespace HistoryCommand
