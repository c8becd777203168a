#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A table of the tool's own beside the subscriber table, which backup, restore and copy carry
// with its rows: the sync's keys today. all() is the one list of them; a new side table is one
// more entry there, with its columns as each engine makes them.
class SideTable final
{
public:
    // Every side table, in the order they are carried.
    static const std::vector<SideTable> &all();
    // The one of all() of that name.
    static const SideTable &named(const QString &name);

    QString name;
    // The columns in the order they are carried, as both engines name them.
    QStringList columns;
    // Their definitions in CREATE TABLE, on the file and on the server.
    QString fileDefinition;
    QString serverDefinition;
};
