#pragma once

#include <QString>

class QProcess;

// What the tests' throw-away servers (pgbouncer, slapd, a Kerberos KDC) share: their files
// written into a temporary folder, a wait for their port, and an end with the test.

// Writes text as UTF-8 into path, replacing what was there; false when that failed.
bool writeTextFile(const QString &path, const QString &text);
// Whether something accepts connections on that TCP port of 127.0.0.1.
bool acceptsOnLoopback(int port);
// Makes the program the process starts end with the test, however the test ends (killed
// included), and never start when the test ended before it could be tied to it.
void endWithTest(QProcess &process);
