#pragma once

#include "common/Progress.h"

#include <QString>

class DirectoryLocation;

// Writes the whole subscriber table of a file or a server, in its natural order, to a new CSV file:
// UTF-8 without a byte order mark, a header row of the column names, then one record per row (see
// CsvWriter). Refuses to replace an existing file; a failed export leaves no file behind.
class CsvExporter final
{
public:
    enum class Cells
    {
        Exact, // every value as stored, so that the file imports back into the same rows
        SafeForSpreadsheets // a value that a spreadsheet would run as a formula gets a "'" before
                            // it
    };

    // Returns the number of rows written. Throws DataError.
    static qint64 run(const DirectoryLocation &directory, const QString &csvFile,
                      const Progress &progress = {}, Cells cells = Cells::Exact);
};
