#pragma once

#include "cli/CommandContext.h"
#include "cli/ToolCommand.h"
#include "common/Progress.h"

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QTextStream;
class TerminalProgress;

// The data tool: takes a command line apart by the table of commands it is given (the program's
// is ToolCommands::all()), shows the help made from that table, and runs the command. Messages for
// the user go to out, errors to err, both in Russian with every control character escaped, so that
// a text from a file cannot act on the terminal; the command names stay in English.
class DataTool final : public CommandContext
{
public:
    DataTool(QTextStream &out, QTextStream &err, QList<ToolCommand> commands);
    ~DataTool() override;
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

    void say(const QString &line) override;
    int usageError(const QString &message) override;
    Progress progress(const QString &label) override;

private:
    const ToolCommand *find(const QString &name) const;
    int fail(const QString &message);

    QTextStream &m_out;
    QTextStream &m_err;
    QList<ToolCommand> m_commands;
    bool m_showProgress = false;
    std::unique_ptr<TerminalProgress> m_progress;
};
