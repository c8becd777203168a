#pragma once

#include "directory/DirectoryLocation.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Keeps the inetOrgPerson entries under one branch of an LDAP server equal to a directory's
// subscribers, so that desk phones and mail clients that look names and numbers up over LDAP
// find them: an entry per subscriber (see PersonEntry), added, changed (only the attributes
// that differ) and deleted as the directory changes, and nothing sent when nothing did.
//
// The entries the publish makes are named uid=kelvo-N (N a number it never gives twice to
// entries present at once); every other entry under the branch is someone else's and is left
// alone. An entry follows its subscriber through changes: a row is paired with an entry holding
// the same values, else with one of the same name and e-mail, the same name, or the same
// e-mail, so that a changed number or a renamed department changes an entry in place. Row
// identities are not used: on a file they may be given again to other rows.
class LdapPublish final
{
public:
    struct Options
    {
        QString url;
        QString base; // the branch; made when missing and named ou=…
        QString bindDn;
        QByteArray password; // cleared once sent
        bool startTls = false;
        DirectoryLocation from;
        int pageSize = 500;
        bool allowEmpty = false; // an empty directory may delete every entry
    };

    struct Result
    {
        qint64 added = 0;
        qint64 changed = 0;
        qint64 removed = 0;
        qint64 unchanged = 0;
        qint64 skippedRows = 0;  // rows with nothing to name an entry by
        qint64 leftOutValues = 0; // values the attribute's syntax does not allow
        bool madeBranch = false;
    };

    // Throws DataError; once writing has begun (wrote tells), what was written stays, and the
    // next run goes on from there.
    static Result run(Options &options, const std::function<void(const QString &)> &say,
                      bool *wrote = nullptr);
};
