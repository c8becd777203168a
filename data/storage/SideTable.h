#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A table of the tool's own beside the subscriber table, which backup, restore and copy carry
// with its rows: the sync's keys today. all() is the one list of them; a new side table is one
// more entry there, with its columns as each engine makes them.
//
// The history ("RedEzo_history") is not one of them, though carried too: its columns differ
// per engine (the server's counter value, account and application), its marks name positions
// that differ per engine, and a target does not just copy its rows but ends them with a mark of
// its own. StorageImage carries it beside the side tables (StorageImage::writeHistory()).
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
