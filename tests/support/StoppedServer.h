#pragma once

// Stops the test server while it lives, as an administrator restarting it would (fast: the
// sessions are ended), and starts it again at the latest when it ends, whatever the test did
// meanwhile. The server is the cluster that pg_virtualenv made for the run ("regress" of the
// version in PGVERSION); the test ends when it cannot be stopped or started.
class StoppedServer final
{
public:
    StoppedServer();
    ~StoppedServer();
    StoppedServer(const StoppedServer &) = delete;
    StoppedServer &operator=(const StoppedServer &) = delete;

    void start();

private:
    bool m_stopped = false;
};
