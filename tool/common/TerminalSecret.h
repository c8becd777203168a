#pragma once

#include <QByteArray>
#include <QString>

// A secret typed on the controlling terminal (/dev/tty), as psql and ldapsearch ask for theirs:
// echo off while it is typed, the terminal's settings put back after, whatever is redirected.
// Failures throw DataError.
namespace TerminalSecret {

// A password is short; anything far longer is not one.
constexpr qsizetype MaxBytes = 4096;

// Writes the prompt to the terminal and reads one line without echo; the line end is not kept.
// Without a terminal to ask on, throws noTerminal with the system's reason after it.
QByteArray ask(const QString &prompt, const QString &noTerminal);

// Overwrites the bytes in place, then empties the array.
void wipe(QByteArray &secret);

// One line end (\n or \r\n) taken off the end, as a file written with echo has.
void stripLineEnd(QByteArray &text);

} // namespace TerminalSecret
