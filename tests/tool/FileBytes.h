#pragma once

#include <QByteArray>
#include <QString>

// Writes the bytes to a new or emptied file and returns its path; a failure ends the test run.
QString writeFile(const QString &path, const QByteArray &bytes);
// The file's bytes, or none when it cannot be read (a missing file, say).
QByteArray readFile(const QString &path);
