#pragma once

#include "Fixture.h"

#include <QString>

// Compares rows value by value, blank (null) and empty text told apart, which QString's own
// equality does not do. Returns an empty text when equal, else where they differ.
inline QString rowDifference(const QList<FixtureRow> &actual, const QList<FixtureRow> &expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("%1 rows instead of %2").arg(actual.size()).arg(expected.size());
    for (int r = 0; r < actual.size(); ++r) {
        for (int c = 0; c < expected[r].size(); ++c) {
            const QString a = actual[r].value(c);
            const QString e = expected[r][c];
            if (a != e || a.isNull() != e.isNull())
                return QStringLiteral("row %1 column %2: [%3]%4 instead of [%5]%6")
                    .arg(r)
                    .arg(c)
                    .arg(a, a.isNull() ? QStringLiteral(" (blank)") : QString(), e,
                         e.isNull() ? QStringLiteral(" (blank)") : QString());
        }
    }
    return {};
}

#define COMPARE_ROWS(actual, expected)                                                             \
    do {                                                                                           \
        const QString difference = rowDifference((actual), (expected));                            \
        QVERIFY2(difference.isEmpty(), qPrintable(difference));                                    \
    } while (false)
