#pragma once

#include "postgres/PgAddress.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

class PasswordSource;
class PgConnection;

// One server session per directory for a whole program: every storage made for the same
// address (and asked for passwords by the same source) works on one connection, and a
// connection on which nothing ran for the quiet period ends its server session until the next
// statement, which makes it again unseen. The program's windows never hold a transaction
// between two events, so their storages may take turns on it.
class PgSessionShare final : public QObject
{
    Q_OBJECT

public:
    // A quiet period of zero keeps the sessions open.
    explicit PgSessionShare(std::chrono::milliseconds quiet, QObject *parent = nullptr);
    ~PgSessionShare() override;

    std::shared_ptr<PgConnection> connection(const PgAddress &address, PasswordSource *passwords);
    std::chrono::milliseconds quiet() const { return m_quiet; }
    // Server sessions held now.
    int serverSessions() const;
    // Ends the server sessions that were quiet long enough; run by the timer.
    void restQuietSessions();

private:
    struct Shared
    {
        std::vector<PgAddress::Setting> settings;
        PasswordSource *passwords = nullptr;
        std::weak_ptr<PgConnection> connection;
    };

    std::chrono::milliseconds m_quiet;
    std::vector<Shared> m_shared;
    QTimer m_timer;
};
