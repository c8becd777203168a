#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class KerberosRealm;

// A throw-away slapd (Debian's package) of the test's own on loopback: a slapd.conf in a
// temporary folder, an mdb database under the suffix "dc=kelvo,dc=test" with the schemas core,
// cosine, nis and inetorgperson from /etc/ldap/schema, and a tiny schema with the names Active
// Directory uses for the attributes a sync reads (department, ipPhone, userAccountControl,
// objectGUID, objectCategory) and an object class "user". Loaded with ldapadd and changed with
// ldapmodify as the database's root account. Stopped, and its files removed, when the object
// ends; when the test process itself dies, slapd is ended with it.
class LdapServer final
{
public:
    struct Settings
    {
        // Entries a plain search may return (slapd's size limit); 0: unlimited. A paged
        // search may read any number in pages of at most this many when pageLimit is set.
        int sizeLimit = 0;
        // The largest page slapd accepts (size.pr); a larger one is refused. 0: no limit.
        int pageLimit = 0;
        // Announces itself as Active Directory in its root DSE.
        bool activeDirectory = false;
        // Also listens with ldaps:// and takes StartTLS, with a certificate for 127.0.0.1
        // signed by a test CA made here (caFile()).
        bool tls = false;
        // Also listens on ldapi:// (a unix socket in its folder, ldapiUrl()) and takes SASL
        // EXTERNAL there: the peer's uid and gid, as the kernel tells slapd, are mapped to
        // saslReader(), the only account besides the root account that may read under the
        // suffix (not even anonymously). EXTERNAL is the only mechanism offered.
        bool saslExternal = false;
        // Takes SASL GSSAPI as the service principal ldap/localhost of this realm (its keytab,
        // its krb5.conf): the realm's user is mapped to saslReader(), which alone may read
        // under the suffix, as with saslExternal.
        const KerberosRealm *kerberos = nullptr;
    };

    explicit LdapServer(const Settings &settings);
    LdapServer() : LdapServer(Settings{}) {}
    ~LdapServer();
    LdapServer(const LdapServer &) = delete;
    LdapServer &operator=(const LdapServer &) = delete;

    // Writes the configuration, starts slapd, waits until it answers and adds the suffix's
    // entry and "ou=people". False, with failure() saying why, when anything fails.
    bool start();
    const QString &failure() const { return m_failure; }

    static QString suffix() { return QStringLiteral("dc=kelvo,dc=test"); }
    static QString people() { return QStringLiteral("ou=people,dc=kelvo,dc=test"); }
    static QString rootDn() { return QStringLiteral("cn=admin,dc=kelvo,dc=test"); }
    // The root account's password, and a file holding it (as -y takes it).
    static QString rootPassword() { return QStringLiteral("kelvo-test-secret"); }
    QString rootPasswordFile() const;

    QString url() const;      // ldap://127.0.0.1:PORT/
    QString ldapsUrl() const; // ldaps://127.0.0.1:PORT/, with tls
    QString caFile() const;   // the test CA's certificate, with tls
    QString ldapiUrl() const; // ldapi://%2F…%2Fldapi, with saslExternal
    QString localhostUrl() const; // ldap://localhost:PORT/, the name GSSAPI's principal has
    // The DN that the test process's own uid and gid are mapped to over ldapi://.
    static QString saslReader() { return QStringLiteral("cn=kelvo-sync,dc=kelvo,dc=test"); }

    // Runs ldapadd / ldapmodify with LDIF as the root account; false, with failure(), when it
    // fails.
    bool add(const QString &ldif);
    bool modify(const QString &ldif);
    // Ends slapd at once (SIGKILL), as a crash or a pulled cable would.
    void kill();
    // Starts slapd again on its ports with its database as it was left (after kill()); false,
    // with failure(), when it does not answer.
    bool restart();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

private:
    bool makeCertificates();
    bool writeConfig();
    // Starts slapd on the ports chosen; false, with failure(), when the program does not start.
    bool launch();
    bool waitUntilReady();
    bool runClient(const QString &program, const QStringList &arguments, const QString &input);

    Settings m_settings;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    int m_tlsPort = 0;
    QString m_failure;
};
