/*
 * Saves libpq's two password variables, hides them and restores them at the end.
 */
#include "NoStoredPassword.h"

#include <QtGlobal>

// The flags tell a variable set but empty from one not set, as qgetenv() returns an empty value
// for both.
NoStoredPassword::NoStoredPassword()
    : m_hadPassword(qEnvironmentVariableIsSet("PGPASSWORD")), m_password(qgetenv("PGPASSWORD")),
      m_hadPassFile(qEnvironmentVariableIsSet("PGPASSFILE")), m_passFile(qgetenv("PGPASSFILE"))
{
    qunsetenv("PGPASSWORD");
    qputenv("PGPASSFILE", m_dir.filePath(QStringLiteral("no-such-pgpass")).toLocal8Bit());
}

NoStoredPassword::~NoStoredPassword()
{
    if (m_hadPassword)
        qputenv("PGPASSWORD", m_password);
    else
        qunsetenv("PGPASSWORD");
    if (m_hadPassFile)
        qputenv("PGPASSFILE", m_passFile);
    else
        qunsetenv("PGPASSFILE");
}
