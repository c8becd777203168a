#pragma once

#include <exception>
#include <functional>
#include <thread>

// Runs one task on a thread of its own while the thread that made it goes on with other work.
// wait() joins it and throws what the task threw; the destructor joins it too, so that nothing
// the task uses goes away under it, also when the owner leaves by an exception. Where no thread
// can be started, the task runs in wait() instead, on the waiting thread: slower, same result.
class WorkerThread final
{
public:
    explicit WorkerThread(std::function<void()> task);
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    void wait();

private:
    void run() noexcept;

    std::function<void()> m_task;
    std::exception_ptr m_failure;
    std::thread m_thread;
    bool m_done = false;
};
