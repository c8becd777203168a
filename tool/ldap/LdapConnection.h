#pragma once

#include "ldap/LdapEntry.h"
#include "ldap/SaslSettings.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <functional>
#include <vector>

struct ldap;

// One connection to an LDAP server through OpenLDAP's client library, which reads ldap.conf
// and ~/.ldaprc (URI, BASE, TLS_CACERT, TLS_REQCERT, NETWORK_TIMEOUT…) and the LDAP*
// environment variables as ldapsearch does. Every failure throws DataError with a Russian
// sentence and the library's own text; no message ever holds the password.
class LdapConnection final
{
public:
    // Nothing is sent yet. url is one or more LDAP URLs (ldap://, ldaps://, ldapi://).
    explicit LdapConnection(const QString &url);
    ~LdapConnection();
    LdapConnection(const LdapConnection &) = delete;
    LdapConnection &operator=(const LdapConnection &) = delete;

    // StartTLS; a failure fails the run (never a fall-back to plain text).
    void startTls();
    // A simple bind with the password, which is cleared as soon as the library has sent it.
    void bind(const QString &dn, QByteArray &password);
    // A SASL bind with the mechanism named, answering the library's questions (the names,
    // the realm, a password) from sasl, and from password only when the mechanism asks for one
    // (none when null). The password is cleared once the bind is over, however it ends.
    void saslBind(const SaslSettings &sasl, QByteArray *password);
    // Whether the server is Active Directory, as its root DSE announces.
    bool isActiveDirectory();
    // Reads the subtree under base with the paged results control (RFC 2696), pageSize
    // entries per page: page() gets each page's entries, with the first value of each of the
    // attributes (at most MaxAttributes) by its place in attributes, and may keep none of them,
    // so memory stays within a page whatever the number of entries. A page the server cut
    // short (a size or time limit) fails the search rather than passing as complete. The scope
    // is the whole subtree under base, or base's children alone.
    static constexpr int MaxAttributes = 64;
    enum class Scope
    {
        Subtree,
        Children
    };
    void search(const QString &base, const QString &filter, const QByteArrayList &attributes,
                int pageSize, const std::function<void(const std::vector<LdapEntry> &page)> &page,
                Scope scope = Scope::Subtree);

    const QString &url() const { return m_url; }

private:
    // The publish's writes go over this connection, its read-ahead and its failures.
    friend class LdapWrites;

    // Connects now if not yet, and reads the server's answers ahead (once).
    void readAhead();
    // Throws what failed, then what the code means (meaning, or the one known for the code),
    // then the library's text and the server's detail (or the connection's last one).
    [[noreturn]] void fail(const QString &what, int code, const QString &detail = {},
                           const QString &meaning = {}) const;

    QString m_url;
    ldap *m_ld = nullptr;
    bool m_readingAhead = false;
};
