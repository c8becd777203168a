#pragma once

#include <QString>

// The address of the program's web site, fixed when the program is built (KELVO_SITE_ADDRESS).
QString SiteAddress();
