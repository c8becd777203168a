#pragma once

#include "cli/ToolCommand.h"

#include <QList>

// The data tool's commands, in the order the help lists them. Each command's options, checks,
// help and handler live beside its feature (csv/ImportCommand, ldap/LdapSyncCommand, …); a new
// command is one more entry here.
namespace ToolCommands {

QList<ToolCommand> all();

} // namespace ToolCommands
