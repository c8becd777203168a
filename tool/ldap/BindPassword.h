#pragma once

#include <QByteArray>
#include <QString>

// The bind password, from the places ldapsearch takes it from: a prompt on the terminal that
// does not echo (-W), or a file (-y). Never from the command line, where every user of the
// machine could read it. Failures throw DataError.
namespace BindPassword {

// Asks on the controlling terminal (/dev/tty), echo off, and restores the terminal after.
QByteArray fromTerminal(const QString &prompt);
// The file's contents without one line end at the end (a file written with echo has one).
QByteArray fromFile(const QString &path);

} // namespace BindPassword
