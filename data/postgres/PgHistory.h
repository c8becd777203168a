#pragma once

#include "storage/StorageHistory.h"

class PgConnection;
class PgResult;
class PgSession;

// The history of the directory on a PostgreSQL server, in its PgSession: the table, and the
// triggers whose function runs with the owner's rights (PgStatements::historyStatements()).
// Only the owner, and whom the owner grants SELECT, may read it.
class PgHistory final : public StorageHistory
{
public:
    explicit PgHistory(PgSession &session);

    bool hasHistory() override;
    bool addHistory() override;
    void read(const QDateTime &since, const std::function<void(const Entry &)> &entry) override;
    qint64 position() override;
    void readAfter(qint64 position, const std::function<void(const Entry &)> &entry) override;
    bool completeAfter(qint64 position) override;
    Entry undo(qint64 number) override;
    qint64 prune(const QDateTime &before) override;

    // Makes the history, and the mark where it begins, in the transaction under way, which
    // holds writers off (or made the table).
    void make();

private:
    QString historyTable() const;
    // The history's table is there, and its triggers all fire.
    bool triggersFire();
    void readWhere(const QString &where, const QString &value,
                   const std::function<void(const Entry &)> &entry);
    static Entry entryOf(const PgResult &result, int row);
    // Runs work in a transaction that holds writers to the table off, naming the directory in
    // a failure.
    template <typename Work> auto locked(const Work &work);

    PgSession &m_session;
    PgConnection &m_connection;
};
