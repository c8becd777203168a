#pragma once

#include "Fixture.h"

#include <QList>
#include <QString>

// The check every reliability case ends with: the engine finds the file sound, and every row
// the file held before is still there, unchanged.
class FileCheck final
{
public:
    // Empty when all is well, otherwise what is wrong, for the failure message.
    static QString problems(const QString &file, const QList<FixtureRow> &kept);
};
