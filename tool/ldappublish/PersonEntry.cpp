/*
 * Turns one subscriber row into the values of an LDAP entry, kept in an array indexed by
 * Attribute. fromRow empties the array, settles a name, then copies the other columns, through a
 * syntax check where the attribute has one. names() holds the attribute names at the same indexes,
 * so both arrays must follow the order of the enum.
 */
#include "ldappublish/PersonEntry.h"

#include <QStringList>

namespace {

using C = SubscriberRecord::Column;

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// RFC 4517's PrintableString, the syntax of telephoneNumber and pager.
bool isPrintableString(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool letterOrDigit =
            (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
        if (!letterOrDigit && !QStringView(u"'()+,-./:=? ").contains(c))
            return false;
    }
    return true;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

} // namespace

const std::array<QByteArray, PersonEntry::AttributeCount> &PersonEntry::names()
{
    static const std::array<QByteArray, AttributeCount> list = {
        "cn", "sn", "givenName", "telephoneNumber", "pager", "title", "ou", "roomNumber",
        "mail", "l"};
    return list;
}

QByteArrayList PersonEntry::objectClasses()
{
    return {"top", "person", "organizationalPerson", "inetOrgPerson"};
}

bool PersonEntry::fromRow(const Row &row, Values &values, QList<int> *leftOut)
{
    for (QByteArray &value : values)
        value = QByteArray();
    // Only a blank text becomes empty here; any other is returned with its outer spaces kept.
    const auto value = [&row](C column) {
        const QString &text = row[column];
        return isBlank(text) ? QString() : text;
    };
    // Named as a contact card is: by the full name, else by what the row does have.
    QString name = value(C::Fio);
    for (const C column : {C::Posada, C::Viddil, C::Email, C::Sitytel, C::Intel}) {
        if (name.isEmpty())
            name = value(column);
    }
    // On this return every value is null, so nothing of an earlier row stays in the array.
    if (name.isEmpty())
        return false;
    values[Cn] = name.toUtf8();
    // "Иванов  Иван Иванович" gives sn "Иванов" and givenName "Иван"; the third word stays in cn
    // alone.
    const QStringList words = value(C::Fio).simplified().split(QLatin1Char(' '),
                                                               Qt::SkipEmptyParts);
    // sn is required of a person: an entry without a full name has cn for it.
    values[Sn] = words.isEmpty() ? values[Cn] : words[0].toUtf8();
    if (words.size() > 1)
        values[GivenName] = words[1].toUtf8();

    const auto take = [&](Attribute attribute, C column, bool (*allowed)(const QString &)) {
        const QString text = value(column);
        if (text.isEmpty())
            return;
        // "+7 (495) 123-45-67" passes isPrintableString, while "12*34" is refused for its
        // asterisk. leftOut may be null, and is appended to, not cleared.
        if (allowed && !allowed(text)) {
            if (leftOut)
                leftOut->append(column);
            return;
        }
        values[attribute] = text.toUtf8();
    };
    take(TelephoneNumber, C::Sitytel, isPrintableString);
    take(Pager, C::Intel, isPrintableString);
    take(Title, C::Posada, nullptr);
    take(Ou, C::Viddil, nullptr);
    take(RoomNumber, C::Korkab, nullptr);
    take(Mail, C::Email, isAscii);
    take(Locality, C::Sity, nullptr);
    return true;
}

QString PersonEntry::shownName(const Values &values)
{
    return QString::fromUtf8(values[Cn]);
}
