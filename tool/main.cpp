#include "DataTool.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    DataTool tool(out, err);
    tool.setShowProgress(isatty(STDERR_FILENO) == 1);
    return tool.run(QCoreApplication::arguments().mid(1));
}
