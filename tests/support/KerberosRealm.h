#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throw-away MIT Kerberos realm (Debian's krb5-kdc, krb5-admin-server and krb5-user) of the
// test's own: KELVO.TEST, its database, krb5.conf and kdc.conf in a temporary folder, a KDC on a
// free loopback port, the service principal "ldap/localhost" with a keytab for slapd and the
// user principal "kelvo" with a keytab of its own, so that a ticket is got without a password.
// Nothing of the machine's own Kerberos settings is read or changed. The KDC is stopped, and
// its files removed, when the object ends; when the test process itself dies, it dies with it.
class KerberosRealm final
{
public:
    KerberosRealm();
    ~KerberosRealm();
    KerberosRealm(const KerberosRealm &) = delete;
    KerberosRealm &operator=(const KerberosRealm &) = delete;

    // Makes the realm and starts its KDC; false, with failure() saying why, when anything fails.
    bool start();
    const QString &failure() const { return m_failure; }

    static QString realm() { return QStringLiteral("KELVO.TEST"); }
    static QString user() { return QStringLiteral("kelvo"); }
    QString configFile() const;     // krb5.conf, for KRB5_CONFIG
    QString serviceKeytab() const;  // ldap/localhost's keys, for slapd's KRB5_KTNAME
    // What a client of the realm runs with: KRB5_CONFIG, and KRB5CCNAME a ticket cache of its
    // own in the folder (empty until kinit()).
    QProcessEnvironment clientEnvironment() const;
    // Gets the user's ticket into that cache, with kinit and the user's keytab.
    bool kinit();

private:
    bool run(const QString &program, const QStringList &arguments);
    QProcessEnvironment environment() const;

    QTemporaryDir m_dir;
    QProcess m_kdc;
    int m_port = 0;
    QString m_failure;
};
