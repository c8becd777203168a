#include "ServerAccount.h"

#include "Fixture.h"

#include <unistd.h>

ServerAccount::ServerAccount(const QString &directory, const QString &password)
    : m_directory(directory)
{
    static int count = 0;
    m_name = QStringLiteral("kelvo_account_%1_%2").arg(getpid()).arg(++count);
    QString literal = password;
    literal.replace(QLatin1Char('\''), QLatin1String("''"));
    Fixture::exec(m_directory, QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'; GRANT ALL ON "
                                              "RedEzo TO %1")
                                   .arg(m_name, literal));
}

ServerAccount::~ServerAccount()
{
    Fixture::exec(m_directory, QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(m_name));
}

QString ServerAccount::connectionString() const
{
    // Host names and addresses go over TCP, where the test server's rules ask for a password;
    // over its Unix socket the server would take the system account instead.
    QString host = qEnvironmentVariable("PGHOST");
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')))
        host = QStringLiteral("localhost");
    return Fixture::withSettings(m_directory, QStringLiteral("host=%1 user=%2").arg(host, m_name));
}
