#pragma once

#include "core/DataError.h"
#include "postgres/PgConnection.h"
#include "storage/StorageEdits.h"
#include "storage/StorageSession.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// The session with the directory on a PostgreSQL server, which every role of a PgStorage works
// in: the connection, and what the opening learnt of the table (its schema, what this account
// may do) and of its change counter. The roles reach the connection and that state here.
class PgSession final : public StorageSession
{
public:
    // A connection of the session's own, or one that other sessions of the program share.
    explicit PgSession(std::shared_ptr<PgConnection> connection);
    ~PgSession() override;

    void open(Access access) override;
    void openForStatements() override;
    void close() override;
    void pause() override;
    bool isOpen() const override { return m_open; }
    QString name() const override { return m_connection.name(); }
    bool canWrite() const override { return m_open && m_canWrite && !m_readOnlySession; }
    bool rowRulesLimitWrites() const override { return m_open && m_rowSecurity; }
    // The table's identity and its change counter, as every client's commits left it. Empty,
    // so that nothing is taken as unchanged, where the table has no counter (a table made by
    // hand), its trigger does not fire, or the account may not read it.
    QByteArray changeToken() override;

    PgConnection &connection() { return m_connection; }
    // The schema the table was found in (the one it is made in); empty while unknown.
    const QString &schema() const { return m_schema; }
    // The directory's tables, named by the table's schema once the opening learnt it.
    QString table() const;
    QString versionTable() const;
    QString countsTable() const;
    QString syncTable() const;

    void checkOpen() const;
    void checkWritable() const;
    // Ends a transaction the failure left open, when the connection still stands.
    void abandonTransaction();
    // Runs a read, and once more when the server dropped the session under it (a restart, a
    // fail-over): a read changes nothing, and the next statement connects again.
    template <typename Read> auto readAgainIfDropped(Read read)
    {
        try {
            return read();
        } catch (const DataError &) {
            if (!m_connection.droppedUnderStatement())
                throw;
        }
        return read();
    }
    // One statement run as readAgainIfDropped() runs a read.
    PgResult readAgainIfDropped(const QString &statement, const PgParams &params = {});

    // The stamp of a write that changed a row, from the token read last before it: the token
    // after it is worked out, not read. Empty where it cannot be told.
    StorageEdits::WriteStamp stampWrite();
    // Whether the table's change counter was there at the last look, and whether this account
    // may read the kept counts, as the table opened; forgetCounters() when a read found either
    // gone since.
    bool counterSeen() const { return m_counterSeen; }
    bool keptCounts() const { return m_keptCounts; }
    void forgetCounters();

    // For the bulk load: a new session that is to make the table (which then is open in it,
    // in schema), whether a COPY is under way, and whether the table was made in the
    // transaction the write goes on with.
    void connectToCreate();
    void createdIn(const QString &schema);
    bool copying() const { return m_copying; }
    void setCopying(bool copying) { m_copying = copying; }
    bool creating() const { return m_creating; }
    void setCreating(bool creating) { m_creating = creating; }
    // Ends the write under way, keeping nothing of it: the COPY, the transaction, a table it
    // made.
    void rollbackWrite();
    // Ends the transaction of a write that failed, when the connection still stands; the COPY
    // has ended with the failure.
    void abandonWrite();

private:
    // A new session, whose transactions are all read-only with readOnly; no table looked at.
    void connectAfresh(bool readOnly);
    // Takes part in the connection (connecting it when nobody does), and leaves it.
    void join();
    void leave();
    // Checks the table and learns what this session may write to it.
    void checkTable();

    std::shared_ptr<PgConnection> m_shared;
    PgConnection &m_connection;
    bool m_joined = false;
    QString m_schema;
    bool m_open = false;
    // The session's transactions are all read-only (opened for ReadOnly or for statements).
    bool m_readOnlySession = false;
    // Learnt at the opening: the session may write something to the table (some right to add,
    // change or delete rows, on a server that is no standby, in a session that is not
    // read-only), and the table's row security applies to this account.
    bool m_canWrite = false;
    bool m_rowSecurity = false;
    bool m_copying = false;
    // The last token changeToken() gave (empty when it gave none), moved on by each own write
    // since, the counter it names, and whether the counter's table was there at the last look.
    QByteArray m_lastToken;
    std::optional<qint64> m_lastVersion;
    bool m_counterSeen = false;
    // Whether this account may read the kept counts, as the table opened (and the counts'
    // triggers are checked by each statement that reads them).
    bool m_keptCounts = false;
    bool m_creating = false; // the table was made in the transaction the write goes on with
};
