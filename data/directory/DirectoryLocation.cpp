#include "directory/DirectoryLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

DirectoryLocation DirectoryLocation::file(const QString &path)
{
    return {Kind::File, path};
}

DirectoryLocation DirectoryLocation::server(const QString &connectionString)
{
    DirectoryLocation location(Kind::Server, connectionString);
    location.m_address = PgAddress::parse(connectionString);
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

QString DirectoryLocation::inSentence(const QString &word) const
{
    if (!isServer())
        return QStringLiteral("«%1»").arg(m_text);
    const QString place = QStringLiteral("в ") + m_address.name();
    return word.isEmpty() ? place : word + QLatin1Char(' ') + place;
}

bool DirectoryLocation::sameDirectoryAs(const DirectoryLocation &other) const
{
    if (m_kind != other.m_kind)
        return false;
    if (isServer())
        return m_address.sameDatabaseAs(other.m_address);
    const QFileInfo mine(m_text);
    const QFileInfo theirs(other.m_text);
    // Links and other spellings of one file are told by the file itself.
    if (mine.exists() && theirs.exists())
        return mine.canonicalFilePath() == theirs.canonicalFilePath();
    return QDir::cleanPath(mine.absoluteFilePath()) == QDir::cleanPath(theirs.absoluteFilePath());
}
