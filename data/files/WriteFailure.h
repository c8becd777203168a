#pragma once

#include "core/DataError.h"

#include <QString>

// A write that failed, in the words the user reads: what failed (which file, by the name the
// user gave), what that means where a few words help, then the system's or the engine's own
// text. Files and directories of either engine are told the same way.
namespace WriteFailure {

// What a full disk means to the user, whichever engine or file found it.
QString diskFull();

// A file that the system refused to write, told by its error number. whatFailed names the file
// («Не удалось записать файл «…»»).
DataError ofFile(const QString &whatFailed, int error);

// A directory whose engine refused a write: named as the tool names it («Redezo.db», or «в базе
// данных … на сервере …»), with the engine's text after the meaning. A value the directory
// cannot hold is told with row, which names its row in the source. A failure in the program's
// own words already is kept as it is, unless it is a full disk or a file in use.
DataError ofDirectory(const QString &shownName, const DataError &error, const QString &row = {});

} // namespace WriteFailure
