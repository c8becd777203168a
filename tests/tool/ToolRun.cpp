/*
 * Runs the data tool in-process on streams that write into strings, so tests can check its output.
 */
#include "ToolRun.h"

#include "cli/DataTool.h"
#include "cli/ToolCommands.h"

#include <QTextStream>

Outcome runTool(const QStringList &arguments)
{
    Outcome outcome;
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    DataTool tool(out, err, ToolCommands::all());
    outcome.code = tool.run(arguments);
    return outcome;
}
