#include "directory/ProgramSettings.h"

#include <QSettings>

namespace ProgramSettings {

std::chrono::seconds sessionQuietPeriod()
{
    const QSettings settings(QSettings::UserScope, QStringLiteral("kelvo"),
                             QStringLiteral("kelvo"));
    bool ok = false;
    const int seconds = settings.value(QStringLiteral("server/idle-seconds")).toInt(&ok);
    // A value that is no whole number of seconds, or a negative one, is as none.
    if (!ok || seconds < 0)
        return DefaultSessionQuietPeriod;
    return std::chrono::seconds(seconds);
}

} // namespace ProgramSettings
