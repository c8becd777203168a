#pragma once

#include "cli/ToolCommand.h"

// The "ldap-sync" command: the sync of a directory from an LDAP server, and its options' checks.
namespace LdapSyncCommand {

ToolCommand command();

} // namespace LdapSyncCommand
