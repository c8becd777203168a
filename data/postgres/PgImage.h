#pragma once

#include "postgres/PgValueLimits.h"
#include "storage/StorageImage.h"

#include <QByteArray>
#include <QStringList>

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
                   const HistoryPage &history, std::vector<Grant> &grants) override;
    bool beginImage(Into into) override;
    void writeRows(const std::vector<qint64> &ids, const RowBlock &rows) override;
    void writeSideRows(const SideTable &table, const RowBlock &rows) override;
    void writeHistory(const RowBlock &entries) override;
    QStringList applyGrants(const std::vector<Grant> &grants) override;
    void commitImage() override;
    void rollbackImage() override;

private:
    enum class HistoryTarget
    {
        None,   // entries written are left out
        ToMake, // a directory made here: the table is made (or emptied) at the first entry
        Ready   // emptied, taking the entries
    };

    void readHistory(int pageRows, const HistoryPage &history);
    // Whether the account owns the table (or is a member of the role that does).
    bool ownsTable();
    // Switches m_disabled on or off, in the transaction under way.
    void setTriggers(bool enabled);
    // Refuses an account that does not own the table (nor is a member of the role that does).
    void checkOwner();
    // Makes a side table missing from a directory that is there, as the table owner's.
    void makeSideTable(const SideTable &side);
    // Starts a COPY into the table's columns, ending the one under way.
    void startCopy(const QString &copying, const QString &statement);
    void endCopy();
    // Moves the identity's sequence of a table past its highest identity, never back.
    void moveSequence(const QString &table, const QString &identity);
    // The tool's tables on the server whose rights a backup keeps.
    static QStringList toolTables();
    DataError failure(const DataError &error) const;

    PgSession &m_session;
    PgConnection &m_connection;
    PgBulkLoad &m_bulkLoad;
    PgValueLimits m_limits;
    QString m_copying; // the table the COPY under way fills; empty for none
    QByteArray m_buffer;
    qint64 m_copyRows = 0; // by the COPY under way
    bool m_made = false;   // the directory is made by this writing
    QStringList m_disabled; // the tool's triggers switched off until the commit
    HistoryTarget m_history = HistoryTarget::None;
};
