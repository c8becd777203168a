#pragma once

#include "cli/ToolCommand.h"

// The "vcard" command: contact cards of a directory, or of a search's rows.
namespace VcardCommand {

ToolCommand command();

} // namespace VcardCommand
