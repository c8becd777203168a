#pragma once

#include "storage/StorageHistory.h"

#include <QStringList>

class SqliteConnection;
class SqliteSession;
class SqliteStatement;

// The history of the directory as a SQLite file, in its SqliteSession: the table and its
// triggers, kept in the file, so that every program that writes to it records its changes.
// This program's connections fire only these triggers, checked word for word when the file
// opens (see SqliteFile::checkNothingRuns and SqliteConnection::allowHistoryTriggers).
class SqliteHistory final : public StorageHistory
{
public:
    explicit SqliteHistory(SqliteSession &session);

    bool hasHistory() override;
    bool addHistory() override;
    void read(const QDateTime &since, const std::function<void(const Entry &)> &entry) override;
    qint64 position() override;
    void readAfter(qint64 position, const std::function<void(const Entry &)> &entry) override;
    bool completeAfter(qint64 position) override;
    Entry undo(qint64 number) override;
    qint64 prune(const QDateTime &before) override;

    // The triggers' names and the statements that make them, as the file keeps them.
    static QStringList triggerNames();
    static QStringList triggerStatements();
    // Makes the table and its triggers, and the mark where it begins, inside the write
    // transaction under way.
    static void make(SqliteConnection &connection);
    // Makes the table alone where the file has none; whether it made it.
    static bool makeTable(SqliteConnection &connection);
    // Makes the triggers afresh and ends the history with the Restored mark, inside the write
    // transaction under way that wrote the whole directory (see StorageImage::commitImage()).
    static void markRestored(SqliteConnection &connection);

private:
    static void makeTriggers(SqliteConnection &connection);
    // Which of the triggers the file has.
    QStringList triggersThere();
    void readWhere(const QString &where, const std::function<void(SqliteStatement &)> &bind,
                   const std::function<void(const Entry &)> &entry);
    // Runs work in a write transaction, naming the file in a failure.
    template <typename Work> auto writing(const Work &work);

    SqliteSession &m_session;
    SqliteConnection &m_connection;
};
