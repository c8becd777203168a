#pragma once

#include "core/SubscriberRecord.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

#include <array>

// What an inetOrgPerson entry of the publish holds for one subscriber, attribute by attribute:
// cn the full name, sn and givenName its first two words (family name first, as Russian names
// are written), telephoneNumber the city number, pager the internal one (the one attribute of
// inetOrgPerson for a second number that clients do not take for a mobile or a home phone),
// title, ou the department, roomNumber, mail and l the city. A blank value leaves its attribute
// out.
class PersonEntry final
{
public:
    enum Attribute
    {
        Cn,
        Sn,
        GivenName,
        TelephoneNumber,
        Pager,
        Title,
        Ou,
        RoomNumber,
        Mail,
        Locality,
        AttributeCount
    };
    // UTF-8 values by attribute; a null one: the entry lacks the attribute.
    using Values = std::array<QByteArray, AttributeCount>;
    using Row = std::array<QString, SubscriberRecord::ColumnCount>;

    static const std::array<QByteArray, AttributeCount> &names();
    // The object classes each entry is made with.
    static QByteArrayList objectClasses();

    // The entry's values for a row; false for a row with nothing to name an entry by. A value
    // the attribute's syntax does not allow (a telephone number only takes Latin letters, digits,
    // spaces and ' ( ) + , - . / : = ?, and mail only ASCII) is left out, and its column is put
    // in leftOut: the server would refuse the whole entry for it.
    static bool fromRow(const Row &row, Values &values, QList<int> *leftOut);

    // The name a subscriber is called by in the tool's messages.
    static QString shownName(const Values &values);
};
