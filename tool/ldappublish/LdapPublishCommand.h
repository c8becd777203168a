#pragma once

#include "cli/ToolCommand.h"

// The "ldap-publish" command: the directory published as inetOrgPerson entries on an LDAP
// server, and its options' checks.
namespace LdapPublishCommand {

ToolCommand command();

} // namespace LdapPublishCommand
