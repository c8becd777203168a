#include "files/WriteFailure.h"

#include <cerrno>
#include <cstdio>

namespace WriteFailure {

QString diskFull()
{
    return QStringLiteral("на диске не осталось места; освободите место и повторите");
}

DataError ofFile(const QString &whatFailed, int error)
{
    DataError::Kind kind = DataError::Kind::Engine;
    QString meaning;
    if (error == EACCES || error == EPERM || error == EROFS) {
        kind = DataError::Kind::ReadOnly;
    } else if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        kind = DataError::Kind::Full;
        meaning = diskFull();
    } else if (error == ENOENT || error == ENOTDIR) {
        kind = DataError::Kind::NotFound;
    }
    const DataError failure = DataError::fromEngine(kind, qt_error_string(error), meaning, error);
    // Without words of its own the system's text follows a colon, as it always has.
    return meaning.isEmpty()
               ? failure.reworded(QStringLiteral("%1: %2").arg(whatFailed, failure.engineText()))
               : failure.explained(whatFailed);
}

DataError ofDirectory(const QString &shownName, const DataError &error, const QString &row)
{
    const QString whatFailed = QStringLiteral("Не удалось записать справочник %1").arg(shownName);
    if (error.kind() == DataError::Kind::Refused && !row.isEmpty())
        return error.reworded(QStringLiteral("%1: %2, %3").arg(whatFailed, row, error.message()));
    // A failure that opening the directory already told in its own words keeps them; a full
    // disk, a file in use and the engine's bare text are told here.
    const bool bare = !error.engineText().isEmpty() && error.message() == error.engineText();
    if (!bare && error.kind() != DataError::Kind::Full && error.kind() != DataError::Kind::Busy)
        return error;
    return error.explained(whatFailed);
}

} // namespace WriteFailure
