#pragma once

#include "common/Progress.h"
#include "common/TextDecoder.h"

#include <QString>

class DirectoryLocation;

// Adds the subscribers of a CSV file (see CsvSource) to a directory file or server table, making
// the directory when it is missing. All or nothing: one transaction, and the first faulty record
// (CsvError) or refusal of the database (DataError) leaves the directory as it was.
class CsvImporter final
{
public:
    struct Result
    {
        qint64 rows = 0;
        bool madeFile = false; // the directory did not exist and was made
    };

    static Result run(const QString &csvFile, const DirectoryLocation &directory,
                      TextDecoder::Encoding encoding, const Progress &progress = {});
};
