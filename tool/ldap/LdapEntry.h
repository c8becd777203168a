#pragma once

#include <QByteArray>

#include <vector>

// One entry of a search result: its name and the first value of each attribute asked for, by
// the attribute's place in the list the search was given (LDAP's names ignore letter case, so
// the server's spelling is not kept). The sync takes no second value of any attribute, so none
// is kept. An entry's arrays are reused for the next page's entry in its place.
struct LdapEntry
{
    QByteArray dn; // UTF-8, as the server sent it
    std::vector<QByteArray> values;
    quint64 present = 0; // bit i: the entry has attribute i (its first value may be empty)
    quint64 several = 0; // bit i: the entry has more than one value of attribute i

    // The first value of attribute i, or null when the entry lacks it.
    const QByteArray *value(int i) const
    {
        return (present >> i) & 1u ? &values[std::size_t(i)] : nullptr;
    }
};
