#pragma once

#include <QString>

// Files named on the command line are checked to be plain files before anything opens them: a
// pipe (FIFO) or a device would block open() or a read for ever, with no word to the user.
namespace RegularFile {

// What is at a path.
enum class Type
{
    Missing,
    Regular,
    Folder,
    Pipe,
    Socket,
    Device,
    Other
};

// What is at path, following symbolic links: a link to a plain file is a plain file.
Type typeOf(const QString &path);

// Throws DataError when something other than a plain file is at path (following symbolic
// links), which is to be a directory file; a missing path passes.
void check(const QString &path);
// The same for a directory file about to be opened, in words that say what to do about it.
void checkToOpen(const QString &path);

// Opens an existing plain file for reading without waiting on whatever is there, and returns
// its descriptor (close-on-exec), to be closed by the caller. Throws DataError naming the file
// when it is missing, is no plain file or cannot be opened.
int openForReading(const QString &path);

} // namespace RegularFile
