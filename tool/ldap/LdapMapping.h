#pragma once

#include "core/SubscriberRecord.h"
#include "ldap/LdapEntry.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// Which attribute of an entry fills each of the directory's eight columns, which entries are
// read, and what identifies an entry for good: the defaults of Active Directory or of an
// inetOrgPerson directory (OpenLDAP and most others), with single columns set otherwise.
class LdapMapping final
{
public:
    enum class Schema
    {
        ActiveDirectory,
        InetOrgPerson
    };

    explicit LdapMapping(Schema schema);

    // "ad" or "inetorgperson", letter case ignored.
    static std::optional<Schema> schemaNamed(const QString &name);
    static QString schemaName(Schema schema);

    Schema schema() const { return m_schema; }
    // Persons only, and on Active Directory only enabled accounts.
    QString defaultFilter() const;
    // entryUUID, or objectGUID on Active Directory: what stays while an entry is renamed or
    // moved.
    QByteArray identityAttribute() const { return m_identity; }
    // The column takes this attribute alone from now on; an empty one leaves it blank.
    void setColumn(int column, const QByteArray &attribute);
    // The attributes a column takes, first found first; none for a column left blank.
    const QByteArrayList &attributesOf(int column) const { return m_columns[std::size_t(column)]; }
    // Every attribute to ask the server for, the identity first: an entry read with this list
    // is what identity() and values() take.
    const QByteArrayList &requested() const { return m_requested; }
    // Whether an attribute's name may be sent: letters, digits, hyphens, or a numeric OID,
    // with options after semicolons.
    static bool isAttributeName(const QByteArray &name);

    // The entry's identity as text, empty when it has none: a GUID in its usual form.
    QString identity(const LdapEntry &entry) const;

    // A value cut to fit its column: the column, the value as it came and as it is kept.
    struct Cut
    {
        int column = 0;
        QString full;
        QString kept;
    };
    // The entry's eight values, each the first value of the first attribute that has one, cut
    // at a character's boundary where longer than its column; cut() is told of each cut.
    std::array<QString, SubscriberRecord::ColumnCount>
    values(const LdapEntry &entry, const std::function<void(const Cut &cut)> &cut) const;

    // The longest start of text that fits in width characters without splitting one.
    static QString fitted(const QString &text, int width);

private:
    // requested() and each column's places in it, after the columns change.
    void place();

    Schema m_schema;
    QByteArray m_identity;
    std::array<QByteArrayList, SubscriberRecord::ColumnCount> m_columns;
    QByteArrayList m_requested;
    std::array<QList<int>, SubscriberRecord::ColumnCount> m_places;
};
