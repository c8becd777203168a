#pragma once

#include "cli/ToolCommand.h"

// The "phonebook" command: the printed phone book of a directory, as PDF.
namespace PhoneBookCommand {

ToolCommand command();

} // namespace PhoneBookCommand
