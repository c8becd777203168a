#pragma once

#include "cli/ToolCommand.h"

// The "undo" command: one entry of the directory's history undone.
namespace UndoCommand {

ToolCommand command();

} // namespace UndoCommand
