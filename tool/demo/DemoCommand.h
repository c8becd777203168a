#pragma once

#include "cli/ToolCommand.h"

// The "demo" command: a directory of made-up people.
namespace DemoCommand {

ToolCommand command();

} // namespace DemoCommand
