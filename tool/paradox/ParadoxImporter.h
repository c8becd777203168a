#pragma once

#include "common/Progress.h"
#include "common/TextDecoder.h"

#include <QString>
#include <QStringList>

#include <optional>

class DirectoryLocation;

// Moves the subscribers of a Paradox table RedEzo (see ParadoxTable) into a new directory, a
// file or a table on a server, in one transaction. The Paradox file is only read; the new
// directory must not exist yet, and nothing is left of it when the move fails.
class ParadoxImporter final
{
public:
    struct Result
    {
        qint64 rows = 0;
        int codePage = 0;
        TextDecoder::Encoding encoding = TextDecoder::Encoding::Windows1251;
        QStringList ignoredFields;
    };

    static Result run(const QString &paradoxFile, const DirectoryLocation &directory,
                      std::optional<TextDecoder::Encoding> encoding = {},
                      const Progress &progress = {});
};
