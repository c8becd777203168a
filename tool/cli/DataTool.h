#pragma once

#include "cli/ToolCommand.h"
#include "common/Progress.h"

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QTextStream;
class TerminalProgress;

// The data tool: takes a command line apart by the table of commands (ToolCommands::all()),
// shows the help made from that table, and runs the command. Messages for the user go to out,
// errors to err, both in Russian with every control character escaped, so that a text from a
// file cannot act on the terminal; the command names stay in English.
class DataTool final
{
public:
    enum ExitCode
    {
        Success = 0,
        Failure = 1, // the command was understood but could not be done
        Usage = 2    // the command line itself is wrong
    };

    DataTool(QTextStream &out, QTextStream &err);
    // With another table of commands, as the tests do.
    DataTool(QTextStream &out, QTextStream &err, QList<ToolCommand> commands);
    ~DataTool();
    DataTool(const DataTool &) = delete;
    DataTool &operator=(const DataTool &) = delete;

    // arguments without the program's name.
    int run(const QStringList &arguments);
    // The same, with the arguments as the system passed them. An argument that is not UTF-8 is
    // refused: turned into text it would name another file than the one given.
    int runBytes(const QByteArrayList &arguments);
    // Shows the progress of long runs on the terminal (standard error).
    void setShowProgress(bool show) { m_showProgress = show; }

    QString helpText() const;
    const QList<ToolCommand> &commands() const { return m_commands; }

    // For the commands: a line of the result on standard output, a wrong value on the command
    // line (returns Usage), and a progress display for a long run.
    void say(const QString &line);
    int usageError(const QString &message);
    Progress progress(const QString &label);

private:
    const ToolCommand *find(const QString &name) const;
    int fail(const QString &message);

    QTextStream &m_out;
    QTextStream &m_err;
    QList<ToolCommand> m_commands;
    bool m_showProgress = false;
    std::unique_ptr<TerminalProgress> m_progress;
};
