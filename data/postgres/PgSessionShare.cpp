/*
 * Hands out one connection per pair of address settings and password source, and lets idle ones
 * give up their server session. The list holds weak pointers only, so the callers own the
 * connections and one goes with its last holder. The timer walks the same list and asks the live
 * connections to rest.
 */
#include "postgres/PgSessionShare.h"

#include "postgres/PgAddress.h"
#include "postgres/PgConnection.h"

#include <algorithm>

PgSessionShare::PgSessionShare(std::chrono::milliseconds quiet, QObject *parent)
    : QObject(parent), m_quiet(quiet)
{
    // A session ends between one and one and a quarter quiet periods after its last statement;
    // looking more often would wake an idle program for nothing.
    m_timer.setInterval(std::max(std::chrono::milliseconds(20), quiet / 4));
    connect(&m_timer, &QTimer::timeout, this, &PgSessionShare::restQuietSessions);
    if (quiet.count() > 0)
        m_timer.start();
}

PgSessionShare::~PgSessionShare() = default;

std::shared_ptr<PgConnection> PgSessionShare::connection(const PgAddress &address,
                                                         PasswordSource *passwords)
{
    // Entries whose connection has gone are dropped before the lookup: one left in could match the
    // settings, and its lock() would hand back null.
    std::erase_if(m_shared, [](const Shared &shared) { return shared.connection.expired(); });
    for (const Shared &shared : m_shared) {
        if (shared.settings == address.settings() && shared.passwords == passwords)
            return shared.connection.lock();
    }
    auto made = std::make_shared<PgConnection>(address, passwords);
    m_shared.push_back({address.settings(), passwords, made});
    return made;
}

int PgSessionShare::serverSessions() const
{
    int held = 0;
    for (const Shared &shared : m_shared) {
        if (const auto connection = shared.connection.lock())
            held += connection->holdsServerSession() ? 1 : 0;
    }
    return held;
}

void PgSessionShare::restQuietSessions()
{
    // The timer does not run at zero, but a direct call must keep the sessions open too.
    if (m_quiet.count() <= 0)
        return;
    for (const Shared &shared : m_shared) {
        if (const auto connection = shared.connection.lock())
            connection->rest(m_quiet);
    }
}
