#pragma once

#include "cli/ToolCommand.h"

#include <QList>

// The data tool's commands, in the order the help lists them. A new command is one more entry
// here, with its handler.
namespace ToolCommands {

QList<ToolCommand> all();

} // namespace ToolCommands
