#pragma once

#include "directory/DirectoryLocation.h"
#include "ldap/LdapMapping.h"
#include "ldap/SaslSettings.h"
#include "storage/RowValues.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

// The one-way sync from an LDAP server (Active Directory, OpenLDAP…) into a directory: the
// entries a search finds become rows; a later run adds the new entries, updates the rows of
// changed ones and removes those of entries gone, touching only rows that a sync made (the side
// table of StorageSync). One transaction: a run that fails anywhere, on the LDAP
// server or in the directory, leaves the directory as it was. Two entries with one identity
// are a conflict that the sync names and does not settle: the row stays as it was.
class LdapSync final
{
public:
    struct Options
    {
        QString url;
        QString base;
        QString filter; // empty: the schema's default
        QString bindDn; // empty: anonymous, unless a SASL bind
        SaslSettings sasl;
        QByteArray password;
        bool passwordGiven = false; // by -W or -y: a SASL mechanism may be given it
        bool startTls = false;
        std::optional<LdapMapping::Schema> schema; // none: asked of the server
        QList<QPair<int, QByteArray>> columns;     // --map, in the order given
        DirectoryLocation into;
        bool dryRun = false;
        int pageSize = 500;
        // An answer without a single entry removes every row the sync made only when asked:
        // a wrong base or filter looks just like that.
        bool allowEmpty = false;
        // A run that would remove or change more than this share of the rows the sync made
        // (those it owned before the run) is refused unless allowMassChanges: a narrowed
        // filter or a moved base looks like a mass departure. Rows added never count.
        int maxChangesPercent = 10;
        bool allowMassChanges = false;
        // SITYTEL and INTEL as their digits and a leading + (LdapMapping::phoneDigits).
        bool normalisePhones = false;
        // A row of the sync's that an editor corrected by hand, still the same person, keeps the
        // correction instead of taking the directory service's values again.
        bool keepHandEdits = false;
    };

    // So many rows removed or changed pass whatever their share: in a directory of a few dozen
    // the share would stop the ordinary week's comings and goings of two or three people.
    static constexpr qint64 MassChangeFloor = 5;
    // Whether a row changed by hand still holds the person the entry's values name: the same
    // full name or the same e-mail, letter case and spaces aside.
    static bool samePerson(const RowValues &row, const RowValues &entry);
    // Whether removing or changing touched of owned rows is a mass change that percent refuses.
    static bool isMassChange(qint64 touched, qint64 owned, int percent);

    struct Result
    {
        qint64 added = 0;
        qint64 changed = 0;
        qint64 removed = 0;
        qint64 unchanged = 0;
        // Values longer than their columns, each left out: the row keeps what it had.
        qint64 tooLong = 0;
        qint64 owned = 0;           // rows the sync had made, before the run
        qint64 withoutIdentity = 0; // entries skipped: no identity attribute
        // Identities that more than one entry had: none of those entries was applied, and the
        // row of each such identity was left as it was.
        qint64 shared = 0;
        // Rows of the sync's corrected by hand: given the service's values again (counted in
        // changed too), or left as corrected with keepHandEdits.
        qint64 handEditsUndone = 0;
        qint64 handEditsKept = 0;
        // Rows of the sync's rewritten by hand into another person: left to the editor, and
        // the entry given a row of its own.
        qint64 letGo = 0;
        LdapMapping::Schema schema = LdapMapping::Schema::InetOrgPerson;
        bool madeDirectory = false;
    };

    // say gets the lines of a dry run (each row to add, change or remove) and, on any run,
    // each value left out for its length.
    // The password in options is cleared once sent. Throws DataError.
    static Result run(Options &options, const std::function<void(const QString &line)> &say);
};
