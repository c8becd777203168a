#pragma once

#include <QString>
#include <QStringList>

// One client of a load run, in a process of its own: it opens the directory on the server as
// the program does and, until its time is up, searches, reads screenfuls of the grid and posts
// edits to rows of its own and to rows every client shares, through the program's data layer.
// It writes what each operation took and what it believes each post did to a file, which the
// run reads when every client is done.
class LoadClient final
{
public:
    // Rows every client posts to: the first SharedRows of the table. Client k owns the
    // OwnRows rows after them that start at SharedRows + k * OwnRows.
    static constexpr int SharedRows = 8;
    static constexpr int OwnRows = 16;

    // The column every post changes; its new values are never the same twice, in one run or
    // across runs on a kept database (each run has a mark of its own).
    static int editedColumn();

    // role is "CLIENT,SECONDS,RUN" (RUN marks this run's values); arguments are the directory's
    // connection string and the file to write. Returns the process's exit code.
    static int run(const QString &role, const QStringList &arguments);
};
