#pragma once

#include "cli/ToolCommand.h"

// The "phones" command: remote phone books for IP desk phones, as a folder for a web server.
namespace PhonesCommand {

ToolCommand command();

} // namespace PhonesCommand
