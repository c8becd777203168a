#pragma once

#include "cli/ToolCommand.h"

// The "export" command: a directory written to a new CSV file.
namespace ExportCommand {

ToolCommand command();

} // namespace ExportCommand
