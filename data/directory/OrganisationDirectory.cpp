#include "directory/OrganisationDirectory.h"

#include "core/SubscriberRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef KELVO_PG_SYSCONFDIR
#define KELVO_PG_SYSCONFDIR "/etc/postgresql-common"
#endif

namespace OrganisationDirectory {

namespace {

enum class Found
{
    NoFile,
    NotInFile,
    InFile
};

// As libpq reads a service file: lines trimmed, comments and blank lines skipped, a group
// opened by its name in brackets.
Found serviceIn(const QString &path, const QString &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Found::NoFile;
    const QByteArray wanted = '[' + name.toUtf8() + ']';
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line == wanted)
            return Found::InFile;
    }
    return Found::NotInFile;
}

} // namespace

QString serviceName()
{
    return QStringLiteral("kelvo");
}

bool serviceDefined(const QString &name)
{
    // The user's file alone decides when it names the service; the system-wide file is read
    // only when it does not, as libpq does.
    const QString userFile = qEnvironmentVariableIsSet("PGSERVICEFILE")
                                 ? qEnvironmentVariable("PGSERVICEFILE")
                                 : QDir::homePath() + QStringLiteral("/.pg_service.conf");
    if (serviceIn(userFile, name) == Found::InFile)
        return true;
    const QString folder = qEnvironmentVariableIsSet("PGSYSCONFDIR")
                               ? qEnvironmentVariable("PGSYSCONFDIR")
                               : QStringLiteral(KELVO_PG_SYSCONFDIR);
    return serviceIn(folder + QStringLiteral("/pg_service.conf"), name) == Found::InFile;
}

std::optional<DirectoryLocation> forStart()
{
    if (serviceDefined(serviceName()))
        return DirectoryLocation::server(QStringLiteral("service=") + serviceName());
    if (QFileInfo::exists(SubscriberRecord::fileName()))
        return DirectoryLocation();
    return std::nullopt;
}

QString noneFound()
{
    return QStringLiteral(
               "Справочник не найден: администратор не описал службу «%1» в pg_service.conf, а в "
               "папке «%2» нет файла «%3»; создайте справочник командой «kelvo-data create %3» "
               "или укажите его при запуске: kelvo ФАЙЛ или kelvo СТРОКА-ПОДКЛЮЧЕНИЯ")
        .arg(serviceName(), QDir::toNativeSeparators(QDir::currentPath()),
             SubscriberRecord::fileName());
}

} // namespace OrganisationDirectory
