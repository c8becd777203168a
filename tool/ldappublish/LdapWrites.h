#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <unordered_map>
#include <vector>

class LdapConnection;

// Adds, changes and deletes entries over a bound connection, several at a time: each request
// is sent without waiting for the answers to those before it (at most Window of them are
// unanswered), as a round trip per entry would be most of a run's time. The first refusal
// throws DataError naming the entry and the subscriber it is for, with the server's words;
// what was answered before it stays done, as LDAP has no transaction over several entries.
class LdapWrites final
{
public:
    static constexpr int Window = 64;

    struct Attribute
    {
        QByteArray name;
        QByteArrayList values; // none: the attribute is removed (in a change)
    };

    explicit LdapWrites(LdapConnection &connection);
    LdapWrites(const LdapWrites &) = delete;
    LdapWrites &operator=(const LdapWrites &) = delete;

    // who names the subscriber in a failure. The DN is UTF-8, as the server takes it.
    void add(const QByteArray &dn, const std::vector<Attribute> &attributes, const QString &who);
    // Each attribute given gets exactly its values, or goes where it has none.
    void replace(const QByteArray &dn, const std::vector<Attribute> &attributes,
                 const QString &who);
    // An entry already gone counts as deleted.
    void remove(const QByteArray &dn, const QString &who);
    // Waits for every answer still due.
    void finish();

    // Adds the organizational unit named by dn, whose first part is ou=…, and waits for it;
    // throws when dn is no such name.
    void addUnit(const QString &dn);

private:
    struct Pending
    {
        QString failed; // the sentence a refusal starts with
        bool removal = false;
    };

    void sent(int code, int id, Pending pending);
    void waitForOne();

    LdapConnection &m_connection;
    std::unordered_map<int, Pending> m_pending; // by message id
};
