/*
 * Turns an LDAP entry into the directory's row values and an identity text, reading attributes by
 * their index rather than by name. The attribute lists chosen per schema, or replaced by
 * setColumn(), are flattened by place() into one request list with an index list for each column.
 * identity() and values() rely on those indices, so an entry must come from a search given the
 * current requested() list. Set columns before searching: a later change can renumber the places.
 */
#include "ldap/LdapMapping.h"

#include <QRegularExpression>
#include <QUuid>

#include <utility>

LdapMapping::LdapMapping(Schema schema) : m_schema(schema)
{
    using R = SubscriberRecord;
    if (schema == Schema::ActiveDirectory) {
        m_identity = "objectGUID";
        m_columns[R::Sity] = {"l"};
        m_columns[R::Viddil] = {"department"};
        m_columns[R::Posada] = {"title"};
        m_columns[R::Fio] = {"displayName"};
        m_columns[R::Sitytel] = {"telephoneNumber"};
        m_columns[R::Intel] = {"ipPhone"};
        m_columns[R::Korkab] = {"physicalDeliveryOfficeName"};
        m_columns[R::Email] = {"mail"};
    } else {
        m_identity = "entryUUID";
        m_columns[R::Sity] = {"l"};
        // Order matters: departmentNumber is used only when the entry has no ou at all. Intel gets
        // no attribute in this schema, so it stays null unless setColumn() gives it one.
        m_columns[R::Viddil] = {"ou", "departmentNumber"};
        m_columns[R::Posada] = {"title"};
        m_columns[R::Fio] = {"displayName", "cn"};
        m_columns[R::Sitytel] = {"telephoneNumber"};
        m_columns[R::Korkab] = {"roomNumber"};
        m_columns[R::Email] = {"mail"};
    }
    // Names in lower case, so that one attribute named twice in other letter cases is asked
    // for once.
    m_identity = m_identity.toLower();
    for (QByteArrayList &names : m_columns) {
        for (QByteArray &name : names)
            name = name.toLower();
    }
    place();
}

void LdapMapping::place()
{
    // The identity must stay at place 0, where identity() looks for it.
    m_requested = {m_identity};
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        m_places[c].clear();
        for (const QByteArray &name : m_columns[c]) {
            // Columns naming the same attribute share one place: if two take mail, it is requested
            // once and both read that index.
            qsizetype at = m_requested.indexOf(name);
            if (at < 0) {
                at = m_requested.size();
                m_requested << name;
            }
            m_places[c] << int(at);
        }
    }
}

std::optional<LdapMapping::Schema> LdapMapping::schemaNamed(const QString &name)
{
    if (name.compare(QLatin1String("ad"), Qt::CaseInsensitive) == 0)
        return Schema::ActiveDirectory;
    if (name.compare(QLatin1String("inetorgperson"), Qt::CaseInsensitive) == 0)
        return Schema::InetOrgPerson;
    return std::nullopt;
}

QString LdapMapping::schemaName(Schema schema)
{
    return schema == Schema::ActiveDirectory ? QStringLiteral("ad")
                                             : QStringLiteral("inetorgperson");
}

// On Active Directory, computers are also of class user and contacts of category person, so both
// tests are needed. An account with 514 (512 + 2) matches the bit test and is excluded by the
// negation; 512 passes.
QString LdapMapping::defaultFilter() const
{
    // Bit 2 of userAccountControl (ACCOUNTDISABLE), tested with the bitwise AND matching rule.
    if (m_schema == Schema::ActiveDirectory)
        return QStringLiteral("(&(objectCategory=person)(objectClass=user)"
                              "(!(userAccountControl:1.2.840.113556.1.4.803:=2)))");
    return QStringLiteral("(objectClass=inetOrgPerson)");
}

void LdapMapping::setColumn(int column, const QByteArray &attribute)
{
    // Replaces the whole list, so a default second choice such as cn is dropped too.
    m_columns[std::size_t(column)] =
        attribute.isEmpty() ? QByteArrayList() : QByteArrayList{attribute.toLower()};
    place();
}

bool LdapMapping::isAttributeName(const QByteArray &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([A-Za-z][A-Za-z0-9-]*|[0-9]+(\\.[0-9]+)+)(;[A-Za-z0-9-]+)*$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

QString LdapMapping::identity(const LdapEntry &entry) const
{
    const QByteArray *found = entry.value(0);
    if (!found || found->isEmpty())
        return {};
    const QByteArray &value = *found;
    // objectGUID is 16 bytes, its first three fields little-endian, shown as Windows does.
    if (m_identity.compare("objectGUID", Qt::CaseInsensitive) == 0 && value.size() == 16) {
        // fromRfc4122() expects big-endian fields: stored bytes 33 22 11 00 55 44 77 66 must
        // become 00112233-4455-6677. The last eight bytes are already in order.
        QByteArray bytes = value;
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
        std::swap(bytes[4], bytes[5]);
        std::swap(bytes[6], bytes[7]);
        return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
    }
    return QString::fromUtf8(value);
}

qsizetype LdapMapping::length(const QString &text)
{
    qsizetype all = 0;
    // Skipping low surrogates counts a pair once: a letter plus one character beyond the BMP has
    // size() 3 but length 2.
    for (const QChar ch : text)
        all += !ch.isLowSurrogate();
    return all;
}

QString LdapMapping::phoneDigits(const QString &text)
{
    // A plus counts only at the start of the trimmed text; a lone "+" has no digits, so the
    // original text is returned untrimmed.
    QString digits;
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('+')))
        digits += QLatin1Char('+');
    for (const QChar ch : trimmed) {
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))
            digits += ch;
    }
    // "нет" or "—" has no number to keep: left for the reader as it is.
    return digits.size() > (digits.startsWith(QLatin1Char('+')) ? 1 : 0) ? digits : text;
}

std::array<QString, SubscriberRecord::ColumnCount>
LdapMapping::values(const LdapEntry &entry,
                    const std::function<void(const TooLong &tooLong)> &tooLong) const
{
    std::array<QString, SubscriberRecord::ColumnCount> row;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        // Only a missing attribute leads to the next choice; one present with an empty value ends
        // the search.
        for (const int place : m_places[std::size_t(c)]) {
            const QByteArray *found = entry.value(place);
            if (!found)
                continue;
            // No column holds a NUL (the server refuses it, and no export would take it back).
            QString value = QString::fromUtf8(*found);
            if (value.contains(QChar(0)))
                value.remove(QChar(0));
            // Done before measuring: "+7 (495) 940-78-22" is 18 characters, but its 12 normalised
            // ones are what must fit.
            if (m_phonesNormalised &&
                (c == SubscriberRecord::Sitytel || c == SubscriberRecord::Intel))
                value = phoneDigits(value);
            // A cut number or address is a wrong one that looks right: the column is left
            // to the caller instead.
            const qsizetype characters = length(value);
            if (characters > SubscriberRecord::width(c)) {
                if (tooLong)
                    tooLong({c, value, characters});
                // No fall-back here: an overlong displayName leaves the column null even if cn
                // would fit.
                break;
            }
            row[std::size_t(c)] = std::move(value);
            break;
        }
    }
    return row;
}
