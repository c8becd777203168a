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

namespace {

// The settings of a "keyword=value …" string, none of whose values holds a space.
QString setting(const QString &connection, const QString &keyword)
{
    for (const QString &pair : connection.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (pair.section(QLatin1Char('='), 0, 0) == keyword)
            return pair.section(QLatin1Char('='), 1);
    }
    return {};
}

} // namespace

QString ServerAccount::database() const
{
    return setting(connectionString(), QStringLiteral("dbname"));
}

QString ServerAccount::connectionString(Form form, const QString &password) const
{
    const QString plain = connectionString();
    const QString host = setting(plain, QStringLiteral("host"));
    switch (form) {
    case Form::Uri:
        return QStringLiteral("postgresql://%1:%2@%3/%4").arg(m_name, password, host, database());
    case Form::Keywords:
        return plain + QStringLiteral(" password=") + password;
    case Form::KeywordsWithoutDatabase:
        break;
    }
    return QStringLiteral("host=%1 user=%2 password=%3").arg(host, m_name, password);
}
