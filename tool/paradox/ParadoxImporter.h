#pragma once

#include "common/Progress.h"
#include "common/TextDecoder.h"

#include <QString>
#include <QStringList>

#include <optional>

// Moves the subscribers of a Paradox table RedEzo (see ParadoxTable) into a new directory file,
// in one transaction. The Paradox file is only read; the new file must not exist yet, and
// nothing is left at its name when the move fails.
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

    static Result run(const QString &paradoxFile, const QString &directory,
                      std::optional<TextDecoder::Encoding> encoding = {},
                      const Progress &progress = {});
};
