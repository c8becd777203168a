#include "storage/SideTable.h"

#include "storage/StorageSync.h"

const std::vector<SideTable> &SideTable::all()
{
    // The sync's keys: "ID" is the identity of the row a key made, which every carrier keeps,
    // so the keys still lead to their rows wherever the directory goes.
    static const std::vector<SideTable> tables{
        {StorageSync::syncTableName(),
         {QStringLiteral("KEY"), QStringLiteral("ID"), QStringLiteral("SIGN")},
         QStringLiteral("\"KEY\" TEXT PRIMARY KEY, \"ID\" INTEGER NOT NULL, \"SIGN\" TEXT NOT "
                        "NULL"),
         QStringLiteral("\"KEY\" pg_catalog.text PRIMARY KEY, \"ID\" bigint NOT NULL, \"SIGN\" "
                        "pg_catalog.text NOT NULL")},
    };
    return tables;
}

const SideTable &SideTable::named(const QString &name)
{
    for (const SideTable &table : all()) {
        if (table.name == name)
            return table;
    }
    Q_UNREACHABLE();
    return all().front();
}
