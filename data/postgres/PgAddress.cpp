/*
 * Reads a connection string through libpq's own parser into settings, then works out from them and
 * libpq's defaults the servers, user and database that messages name. Only what the string gives
 * goes into the settings; the defaults serve the derived fields alone. No connection is made here,
 * and an unreadable string leaves its reason in the address instead of throwing.
 */
#include "postgres/PgAddress.h"

#include <libpq-fe.h>

namespace {

QString option(const PQconninfoOption *options, const char *keyword)
{
    // The array ends at an entry with a null keyword; an empty value counts as none.
    for (const PQconninfoOption *o = options; o && o->keyword; ++o) {
        if (qstrcmp(o->keyword, keyword) == 0 && o->val && *o->val)
            return QString::fromUtf8(o->val);
    }
    return {};
}

// What libpq reads as a connection string rather than a database's name: its URI form, or
// something with "=" in it.
bool isConnectionString(const QByteArray &text)
{
    return text.startsWith("postgresql://") || text.startsWith("postgres://") || text.contains('=');
}

QString nameOf(const QString &database, const QStringList &servers)
{
    if (servers.size() == 1)
        return QStringLiteral("базе данных «%1» на сервере «%2»").arg(database, servers.front());
    QStringList quoted;
    for (const QString &one : servers)
        quoted << QStringLiteral("«%1»").arg(one);
    return QStringLiteral("базе данных «%1» на серверах %2")
        .arg(database, quoted.join(QLatin1String(", ")));
}

} // namespace

PgAddress PgAddress::parse(const QString &connectionString)
{
    PgAddress address;
    const QByteArray text = connectionString.toUtf8();
    PQconninfoOption *parsed = nullptr;
    if (isConnectionString(text)) {
        char *error = nullptr;
        parsed = PQconninfoParse(text.constData(), &error);
        // A null result without a message means that memory ran out. The settings then stay empty,
        // and the names below come from the defaults alone.
        if (!parsed)
            address.m_parseError = QString::fromUtf8(error ? error : "out of memory").simplified();
        PQfreemem(error);
        for (const PQconninfoOption *o = parsed; o && o->keyword; ++o) {
            if (o->val)
                address.m_settings.emplace_back(o->keyword, o->val);
        }
    } else {
        address.m_settings.emplace_back("dbname", text);
    }
    PQconninfoOption *defaults = PQconndefaults();
    // A keyword given with an empty value falls back to the default, as if it were not given.
    auto value = [&](const char *keyword) {
        for (const auto &[key, given] : address.m_settings) {
            if (key == keyword && !given.isEmpty())
                return QString::fromUtf8(given);
        }
        return option(defaults, keyword);
    };
    // Several hosts are lists separated by commas, a port for each or one for all, as libpq
    // pairs them.
    QStringList hosts = value("host").split(QLatin1Char(','));
    const QStringList addresses = value("hostaddr").split(QLatin1Char(','));
    const QStringList ports = value("port").split(QLatin1Char(','));
    // Splitting an empty text still gives one empty item, so there is at least one server; the
    // list grows when hostaddr names more.
    if (hosts.size() < addresses.size())
        hosts.resize(addresses.size());
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        QString host = hosts[i].trimmed();
        if (host.isEmpty() && i < addresses.size())
            host = addresses[i].trimmed();
        if (host.isEmpty())
            host = QStringLiteral("localhost");
        // One port serves every host: hosts "a,b" with port "5433" give "a:5433" and "b:5433". In
        // a longer list, a host without a port at its place is shown alone.
        const QString port = (ports.size() == 1 ? ports[0] : ports.value(i)).trimmed();
        address.m_servers << (port.isEmpty() ? host : host + QLatin1Char(':') + port);
    }
    address.m_user = value("user");
    address.m_database = value("dbname");
    if (address.m_database.isEmpty())
        address.m_database = address.m_user;
    address.m_service = value("service");
    address.m_name = nameOf(address.m_database, address.m_servers);
    // Both arrays are libpq's to free, and may be null; the values were copied out above.
    PQconninfoFree(parsed);
    PQconninfoFree(defaults);
    return address;
}

bool PgAddress::sameDatabaseAs(const PgAddress &other) const
{
    // Servers are compared as text and in order, so "a,b" and "b,a" differ. The user is left out.
    return m_servers == other.m_servers && m_database == other.m_database &&
           m_service == other.m_service;
}
