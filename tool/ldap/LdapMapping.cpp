#include "ldap/LdapMapping.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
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
    m_requested = {m_identity};
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        m_places[c].clear();
        for (const QByteArray &name : m_columns[c]) {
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
        QByteArray bytes = value;
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
        std::swap(bytes[4], bytes[5]);
        std::swap(bytes[6], bytes[7]);
        return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
    }
    return QString::fromUtf8(value);
}

QString LdapMapping::fitted(const QString &text, int width)
{
    // Columns count characters as the engines do: code points. The cut falls on a boundary
    // between characters as the reader sees them, never inside a surrogate pair or between a
    // letter and its accent.
    qsizetype all = 0;
    for (const QChar ch : text)
        all += !ch.isLowSurrogate();
    if (all <= width)
        return text;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype best = 0;
    qsizetype counted = 0; // code points before position
    qsizetype position = 0;
    for (qsizetype at = boundaries.toNextBoundary(); at > 0; at = boundaries.toNextBoundary()) {
        for (; position < at; ++position)
            counted += !text[position].isLowSurrogate();
        if (counted > width)
            break;
        best = at;
    }
    return text.left(best);
}

std::array<QString, SubscriberRecord::ColumnCount>
LdapMapping::values(const LdapEntry &entry, const std::function<void(const Cut &cut)> &cut) const
{
    std::array<QString, SubscriberRecord::ColumnCount> row;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        for (const int place : m_places[std::size_t(c)]) {
            const QByteArray *found = entry.value(place);
            if (!found)
                continue;
            // No column holds a NUL (the server refuses it, and no export would take it back).
            QString full = QString::fromUtf8(*found);
            if (full.contains(QChar(0)))
                full.remove(QChar(0));
            QString kept = fitted(full, SubscriberRecord::width(c));
            if (kept.size() != full.size() && cut)
                cut({c, full, kept});
            row[std::size_t(c)] = std::move(kept);
            break;
        }
    }
    return row;
}
