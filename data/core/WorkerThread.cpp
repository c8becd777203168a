/*
 * Runs a task through run(), which keeps what it throws in m_failure, on a separate thread or,
 * failing that, inside wait().
 */
#include "core/WorkerThread.h"

#include <system_error>
#include <utility>

WorkerThread::WorkerThread(std::function<void()> task) : m_task(std::move(task))
{
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        // No thread to be had: wait() runs the task.
    }
}

WorkerThread::~WorkerThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

void WorkerThread::run() noexcept
{
    try {
        m_task();
    } catch (...) {
        m_failure = std::current_exception();
    }
}

void WorkerThread::wait()
{
    if (m_done)
        return;
    if (m_thread.joinable())
        m_thread.join();
    else
        run();
    // Set before the rethrow, so a second wait() returns at once and the failure is thrown only
    // once.
    m_done = true;
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}
