#pragma once

#include "cli/ToolCommand.h"

// The "prune-history" command: entries of the directory's history older than a number of days
// deleted.
namespace PruneHistoryCommand {

// How many days of history are kept where the command line does not say.
constexpr int DefaultKeepDays = 365;

ToolCommand command();

} // namespace PruneHistoryCommand
