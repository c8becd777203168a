#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QString>

// One entry of a search result: its name and the values of the attributes asked for, by the
// attribute's name in lower case (LDAP's names ignore letter case).
struct LdapEntry
{
    QString dn;
    QHash<QByteArray, QByteArrayList> attributes;

    // The values of an attribute named in lower case, in the order the server gave them; none
    // when it has none.
    QByteArrayList values(const QByteArray &lowerCaseName) const
    {
        return attributes.value(lowerCaseName);
    }
};
