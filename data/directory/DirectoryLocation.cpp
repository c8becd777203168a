#include "directory/DirectoryLocation.h"

#include "postgres/PgConnection.h"

#include <QRegularExpression>

DirectoryLocation DirectoryLocation::file(const QString &path)
{
    return {Kind::File, path};
}

DirectoryLocation DirectoryLocation::server(const QString &connectionString)
{
    DirectoryLocation location(Kind::Server, connectionString);
    const PgConnection::Address address = PgConnection::address(connectionString);
    location.m_name = address.name();
    location.m_database = address.database;
    return location;
}

DirectoryLocation DirectoryLocation::fromArgument(const QString &argument)
{
    return isConnectionString(argument) ? server(argument) : file(argument);
}

bool DirectoryLocation::isConnectionString(const QString &argument)
{
    // libpq's URI form, or its keyword/value form, which begins with a keyword and "=". A path
    // holding "=" further on ("/home/a=b/Redezo.db", "./x=y.db") stays a path.
    static const QRegularExpression form(
        QStringLiteral("\\A(?:postgres(?:ql)?://|\\s*[A-Za-z_]+\\s*=)"),
        QRegularExpression::CaseInsensitiveOption);
    return form.match(argument).hasMatch();
}
