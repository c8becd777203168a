/*
 * Compares the rows in a database with those it held before, once its integrity check has passed.
 */
#include "FileCheck.h"

#include <QStringList>

#include <algorithm>

QString FileCheck::problems(const QString &file, const QList<FixtureRow> &kept)
{
    const QString integrity = Fixture::integrity(file);
    if (integrity != QLatin1String("ok"))
        return QStringLiteral("integrity check: %1").arg(integrity);
    QList<FixtureRow> present = Fixture::rows(file);
    QStringList missing;
    // A match is taken out of present, so two equal rows in kept need two in the file. Rows left
    // over are not reported.
    for (const FixtureRow &row : kept) {
        const auto found = std::find(present.begin(), present.end(), row);
        if (found == present.end())
            missing << row.join(QLatin1Char('|'));
        else
            present.erase(found);
    }
    if (!missing.isEmpty())
        return QStringLiteral("%1 rows lost or changed, e.g. %2")
            .arg(missing.size())
            .arg(missing[0]);
    return {};
}
