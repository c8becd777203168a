/*
 * Turns the string literal set by the build into a QString.
 */
#include "app/SiteAddress.h"

QString SiteAddress()
{
    return QStringLiteral(KELVO_SITE_ADDRESS);
}
