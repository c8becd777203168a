#pragma once

#include "common/Progress.h"

#include <QtGlobal>

class DirectoryLocation;

// Copies every row of one directory into another, file or server either way, in the source's
// natural order, with their identities and the side tables (the sync's keys). All or nothing:
// the target gets the rows in one transaction, and a target that already holds rows is
// refused, so that a copy run twice never doubles a directory. A missing file target is made
// as a new file; a missing server table is made.
class DirectoryCopy final
{
public:
    // Returns the number of rows copied. Throws DataError.
    static qint64 run(const DirectoryLocation &from, const DirectoryLocation &to,
                      const Progress &progress = {});
};
