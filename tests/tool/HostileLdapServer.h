#pragma once

#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>

// A tiny LDAP server of the test's own on loopback that answers every search as a paged one
// (RFC 2696) and misbehaves in the way asked: a page's cookie that comes back again, or new
// cookies with nothing on their pages. Each page but empty ones brings one new inetOrgPerson
// (an entryUUID and a cn) under ou=people,dc=kelvo,dc=test. It takes any bind; after
// GivesUpAfter searches it answers a last page (no cookie), so that a client that never stops
// asking still ends, and a test can tell that it asked too long. It serves one connection at a
// time, in a thread of its own, since the tool under test holds the test's thread.
class HostileLdapServer final : public QThread
{
public:
    enum class Paging
    {
        SameCookie,       // every page says "the next one is this same cookie"
        CookiesInACircle, // two cookies in turn, a new entry on each page
        EmptyPages        // one entry on the first page, then empty pages, each a new cookie
    };
    static constexpr int GivesUpAfter = 200;

    explicit HostileLdapServer(Paging paging);
    ~HostileLdapServer() override;
    HostileLdapServer(const HostileLdapServer &) = delete;
    HostileLdapServer &operator=(const HostileLdapServer &) = delete;

    // Starts the thread and waits until it listens; false, with failure(), when it cannot.
    bool listen();
    const QString &failure() const { return m_failure; }
    QString url() const;
    // The searches answered so far.
    int searches() const { return m_searches; }

protected:
    void run() override;

private:
    // The answer to one search: its entries, then its end with the cookie of the next page.
    QByteArray answer(int messageId);

    Paging m_paging;
    QSemaphore m_listening;
    QString m_failure;
    std::atomic<int> m_port = 0;
    std::atomic<int> m_searches = 0;
    std::atomic<bool> m_stop = false;
};
