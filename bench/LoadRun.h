#pragma once

#include <QString>

// Many clients against one server at once: each a process of its own (LoadClient) working
// through the program's data layer for a given time. Reports each operation's rate and its
// 50th and 99th percentile, then checks the table against what the clients believe they did:
// every post reported committed is in the table's history, none was lost to another's, and
// every post refused as changed by another user met a real change by another client.
class LoadRun final
{
public:
    // base names the server in any of libpq's forms; empty for the libpq environment. The run
    // uses a database of its own holding a demo directory of that many rows; with keep it is
    // kelvo_load_ROWS and stays for later runs, otherwise it is dropped at the end.
    // idle programs are open all the while besides, doing nothing (IdleClient); the run then
    // also counts the server's sessions and fails where they outnumber the active clients by
    // more than SessionSlack.
    LoadRun(QString base, int clients, int seconds, int rows, bool keep, int idle = 0);
    static constexpr int SessionSlack = 5;

    // Runs, prints the figures and the checks; false when a check failed or a client failed.
    bool run();

private:
    QString m_base;
    int m_clients = 20;
    int m_seconds = 60;
    int m_rows = 100000;
    bool m_keep = false;
    int m_idle = 0;
};
