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

    // Telephone numbers (SITYTEL, INTEL) taken as their digits, and a leading + if they have
    // one, so that "+7 (495) 940-78-22" fits as "+74959407822". Off by default.
    void setPhonesNormalised(bool normalised) { m_phonesNormalised = normalised; }
    // The digits of a number and its leading +; a text without a digit stays as it is.
    static QString phoneDigits(const QString &text);

    // A value longer than its column: the column, the value as it came, its length.
    struct TooLong
    {
        int column = 0;
        QString value;
        qsizetype length = 0;
    };
    // The entry's eight values, each the first value of the first attribute that has one. A
    // value longer than its column is never cut: its column is left null and tooLong() told.
    std::array<QString, SubscriberRecord::ColumnCount>
    values(const LdapEntry &entry,
           const std::function<void(const TooLong &tooLong)> &tooLong) const;

    // Characters as the engines count them in a column's width: code points.
    static qsizetype length(const QString &text);

private:
    // requested() and each column's places in it, after the columns change.
    void place();

    Schema m_schema;
    QByteArray m_identity;
    std::array<QByteArrayList, SubscriberRecord::ColumnCount> m_columns;
    QByteArrayList m_requested;
    std::array<QList<int>, SubscriberRecord::ColumnCount> m_places;
    bool m_phonesNormalised = false;
};
