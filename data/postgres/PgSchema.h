#pragma once

#include "storage/StorageSchema.h"

#include <QString>
#include <QStringList>

#include <vector>

class DataError;
class PgConnection;
class PgReads;
class PgSession;

// The search's indexes and kept counts of the directory on a PostgreSQL server, in its
// PgSession.
class PgSchema final : public StorageSchema
{
public:
    PgSchema(PgSession &session, PgReads &reads);

    int addIndexes(const std::function<void(int made, int missing)> &progress) override;
    bool addSearchCounts() override;
    QStringList addSideTables() override;

    // Makes the search's indexes and kept counts of a table made in the transaction under way,
    // after its rows, which is faster than keeping them up row by row.
    void makeSearchObjects();
    // Inside a transaction that makes server objects: nothing found through the search path.
    void pinSearchPath();

private:
    // What bears a name in the table's schema: for an index, whether it is one of this table
    // (not partial), the column that leads it, and whether it is valid; for any index, its
    // table's name.
    struct NamedObject
    {
        QString name;
        QString kind; // pg_class.relkind
        bool ofTable = false;
        QString leadingColumn;
        bool valid = false;
        QString indexOf;
    };
    std::vector<NamedObject> objectsNamed(const QStringList &names);
    // "NOT MADE: the name … in schema … is taken (what bears it); rename or remove it".
    DataError nameTaken(const QString &notMade, const NamedObject &object) const;
    // Drops the search index of the column that an earlier build left invalid, if any.
    void dropLeftInvalid(int column);
    // Refuses to make the kept counts where their names are taken, or their function is
    // somebody else's, and makes them otherwise.
    void makeSearchCounts();

    PgSession &m_session;
    PgConnection &m_connection;
    PgReads &m_reads;
};
