#pragma once

#include <QList>
#include <QMultiMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>

class CommandContext;

// One command line as the tool understood it: the command, its plain arguments and the value
// of each --option given.
struct ToolCall
{
    QString name;
    QStringList arguments;
    QMultiMap<QString, QString> options;

    bool has(const QString &option) const { return options.contains(option); }
    QString option(const QString &key, const QString &otherwise = {}) const
    {
        return options.value(key, otherwise);
    }
    // Every value of an option that may be repeated, in the order given.
    QStringList values(const QString &key) const
    {
        QStringList all = options.values(key); // the last given first
        std::reverse(all.begin(), all.end());
        return all;
    }
};

// An option of a command: one that takes a value, as "--name VALUE" or "--name=VALUE", or a
// switch, "--name", that takes none.
struct ToolOption
{
    QString name = {};       // without the dashes
    QString value = {};      // what the help shows for the value, such as "ФАЙЛ" or "cp1251"
    bool repeatable = false; // may be given more than once
    bool isSwitch = false;   // takes no value
    QChar letter = {};       // also given as "-L" (as ldapsearch's -W, -y, -Z); none when null
};

// Everything about one command of the data tool: the parser, the help and the dispatch all read
// it from here, so that a command is added in one place.
struct ToolCommand
{
    QString name;
    QString arguments; // the plain arguments as the help shows them, such as "ФАЙЛ.csv"
    QList<ToolOption> options;
    int minArguments = 0;
    int maxArguments = 0;
    QString wrongArguments; // the usage error when their number is outside the bounds
    QString help;           // what the command does, in lines of at most 88 characters
    bool needsGui = false;  // lays out pages with Qt's painter, which needs a QGuiApplication
    // Runs the command and returns an exit code of CommandContext; throws DataError or CsvError
    // when it fails, and calls CommandContext::usageError for a value it cannot take.
    std::function<int(CommandContext &tool, const ToolCall &call)> run;
};
