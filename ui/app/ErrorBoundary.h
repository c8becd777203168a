#pragma once

#include <QString>

#include <utility>

// Where the program's failures end. Every handler of the windows and controls runs through
// run() (for connections, through guarded()): an exception abandons the rest of the handler,
// keeps what its earlier steps did, and is shown in the error box once it has unwound; then the
// program goes on. No exception ever unwinds through Qt's own event code.
class ErrorBoundary final
{
public:
    // Runs the handler; false when it failed and the error box was shown.
    template <typename Handler> static bool run(Handler &&handler) noexcept
    {
        QString message;
        try {
            std::forward<Handler>(handler)();
            return true;
        } catch (...) {
            message = currentMessage();
        }
        show(message);
        return false;
    }

    // A slot that runs the handler through run().
    template <typename Handler> static auto guarded(Handler handler)
    {
        return [handler = std::move(handler)]() mutable { run(handler); };
    }

    // The text of the exception being handled; call only inside a catch block.
    static QString currentMessage() noexcept;

private:
    static void show(const QString &message) noexcept;
};
