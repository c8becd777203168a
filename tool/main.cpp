#include "DataTool.h"

#include <QByteArrayList>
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
    // The bytes as given, not QCoreApplication::arguments(), which turns a name that is not
    // UTF-8 into another name.
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return tool.runBytes(arguments);
}
