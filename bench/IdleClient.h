#pragma once

#include <QString>
#include <QStringList>

// Programs that are open and unused, as most of an office's are at any moment, many to a process
// of the load run: each opens the directory on the server as the program does (its own shared
// session, a search of a small department with its first screenful read) and then only waits,
// so that its session ends after the quiet period. An idle program's cursor on the whole table
// (eight bytes a row) is left out, so that a thousand of them fit on one machine; it costs the
// PC, not the server.
class IdleClient final
{
public:
    // role is "PROGRAMS,OPEN_SECONDS,HOLD_SECONDS,QUIET_MS": PROGRAMS programs opened one by
    // one over OPEN_SECONDS, each ending its session after QUIET_MS without a statement, all
    // held open until HOLD_SECONDS after the start. arguments are the directory's connection
    // string and the file to write (how many opened, and each failure). Returns the exit code.
    static int run(const QString &role, const QStringList &arguments);
};
