#pragma once

#include "cli/ToolCommand.h"

// The "carddav" command: a CardDAV address book kept holding the directory's subscribers.
namespace CardDavCommand {

ToolCommand command();

} // namespace CardDavCommand
