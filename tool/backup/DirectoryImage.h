#pragma once

#include "common/Progress.h"
#include "storage/StorageImage.h"

#include <QStringList>
#include <QtGlobal>

class DirectoryLocation;
class DirectoryStorage;

// Carries a whole directory from one storage into another, as backup, restore and copy do:
// its rows with their identities, its side tables, its history and, where asked, the rights on
// its tables; read in one state of the source and written in one transaction of the target, so
// that a failure leaves the target as it was.
class DirectoryImage final
{
public:
    struct Carried
    {
        qint64 rows = 0;
        qint64 sideRows = 0;
        qint64 historyEntries = 0;
        // Sentences for the rights the target did not take (their role missing, …).
        QStringList rightsLeft;
    };

    // source is open for reading; the target is opened or made by the carry. total is the
    // source's rows for the progress display (0 when unknown). Throws DataError, naming the
    // target as the user did where its write failed; Into::Empty refuses a target with rows.
    static Carried carry(DirectoryStorage &source, const DirectoryLocation &to,
                         StorageImage::Into into, bool rights, const Progress &progress = {},
                         qint64 total = 0);
};
