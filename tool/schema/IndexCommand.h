#pragma once

#include "cli/ToolCommand.h"

// The "index" command: the search's indexes and counts added to a directory made elsewhere.
namespace IndexCommand {

ToolCommand command();

} // namespace IndexCommand
