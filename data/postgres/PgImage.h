#pragma once

#include "postgres/PgValueLimits.h"
#include "storage/StorageImage.h"

#include <QByteArray>

class DataError;
class PgBulkLoad;
class PgConnection;
class PgSession;

// The whole directory on a PostgreSQL server as backup, restore and copy carry it, in its
// PgSession: read in one snapshot, written in one transaction by COPY with the identities
// kept, by the table's owner only.
class PgImage final : public StorageImage
{
public:
    PgImage(PgSession &session, PgBulkLoad &bulkLoad);

    void readImage(int pageRows, const RowsPage &rows, const SidePage &side,
                   std::vector<Grant> &grants) override;
    bool beginImage(Into into) override;
    void writeRows(const std::vector<qint64> &ids, const RowBlock &rows) override;
    void writeSideRows(const SideTable &table, const RowBlock &rows) override;
    QStringList applyGrants(const std::vector<Grant> &grants) override;
    void commitImage() override;
    void rollbackImage() override;

private:
    // Refuses an account that does not own the table (nor is a member of the role that does).
    void checkOwner();
    // Makes a side table missing from a directory that is there, as the table owner's.
    void makeSideTable(const SideTable &side);
    // Starts a COPY into the table's columns, ending the one under way.
    void startCopy(const QString &copying, const QString &statement);
    void endCopy();
    // Moves the identity's sequence past the highest identity, never back.
    void moveSequence();
    // The tool's tables on the server whose rights a backup keeps.
    static QStringList toolTables();
    DataError failure(const DataError &error) const;

    PgSession &m_session;
    PgConnection &m_connection;
    PgBulkLoad &m_bulkLoad;
    PgValueLimits m_limits;
    QString m_copying; // the table the COPY under way fills; empty for none
    QByteArray m_buffer;
};
