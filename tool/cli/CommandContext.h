#pragma once

#include "common/Progress.h"

#include <QString>

// What a command's handler may ask of the tool that runs it, and the exit codes it returns.
class CommandContext
{
public:
    enum ExitCode
    {
        Success = 0,
        Failure = 1, // the command was understood but could not be done
        Usage = 2    // the command line itself is wrong
    };

    virtual ~CommandContext() = default;

    // A line of the result on standard output.
    virtual void say(const QString &line) = 0;
    // A wrong value on the command line; returns Usage.
    virtual int usageError(const QString &message) = 0;
    // A progress display for a long run.
    virtual Progress progress(const QString &label) = 0;

protected:
    CommandContext() = default;
    CommandContext(const CommandContext &) = default;
    CommandContext &operator=(const CommandContext &) = default;
};
