#pragma once

#include "directory/DirectoryLocation.h"

#include <QString>

#include <optional>

// Where the program goes when it is started without an argument, as the menu starts it: the
// organisation's directory when the administrator named it in libpq's service file, as the
// service "kelvo" (for the whole PC in the system-wide pg_service.conf), else the directory file
// in the working folder. The service is looked up as libpq looks it up: the user's file
// (PGSERVICEFILE, else ~/.pg_service.conf), then the system-wide one (in PGSYSCONFDIR, else the
// folder libpq was built with).
namespace OrganisationDirectory {

QString serviceName();
// Whether a service of that name is defined in the files libpq reads.
bool serviceDefined(const QString &name);
// The directory to open, or nothing when neither the service nor the file is there.
std::optional<DirectoryLocation> forStart();
// What the user is told when nothing is found: how to make a directory or name one.
QString noneFound();

} // namespace OrganisationDirectory
