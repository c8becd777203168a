#pragma once

#include "common/Progress.h"
#include "core/SearchStatement.h"

#include <QString>

class DirectoryLocation;

// Writes the directory's subscribers as contact cards (see VCardWriter) to a new file: the whole
// table in its natural order, or the rows a search with the search window's criteria finds, in
// the order it finds them. Rows are read a page at a time, all of them in one state of the
// directory, so that the cards are of the subscribers as they stood at one moment. The file
// appears only once complete and never replaces another.
class ContactCards final
{
public:
    struct Result
    {
        qint64 cards = 0;
        qint64 skipped = 0; // rows with nothing to name a card by
    };

    // With no criterion filled, the whole table. Throws DataError.
    static Result write(const DirectoryLocation &directory, const QString &vcfFile,
                        const SearchCriteria &criteria, const Progress &progress = {});
};
