#pragma once

#include <QString>
#include <QStringList>

// What one run of the data tool gave: its exit code and what it wrote to each stream.
struct Outcome
{
    int code = -1;
    QString out;
    QString err;
};

// Runs the data tool in this process with these arguments.
Outcome runTool(const QStringList &arguments);
