/*
 * Runs a private slapd for a test and drives it with the command-line LDAP tools. start() writes
 * the configuration, makes certificates when TLS is asked for, picks ports, launches slapd, polls
 * until it accepts connections and adds the first two entries. The ports go on slapd's command
 * line and not into slapd.conf, so another attempt needs no rewriting. runClient(), launch() and
 * waitUntilReady() leave the reason for a failure in m_failure, and their callers pass the false
 * on. kill() and restart() keep folder and ports, so the data outlives them.
 */
#include "LdapServer.h"

#include "FreePort.h"
#include "KerberosRealm.h"
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char *const Program = "/usr/sbin/slapd";

// Whether something accepts connections on that unix socket.
bool acceptsLocal(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The name must leave room for a closing NUL: with Linux's 108-byte sun_path, 107 bytes fit
    // and 108 are refused. memcpy() copies no terminator; the zeroed address supplies it.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The names Active Directory gives the attributes a sync reads, under test OIDs.
const char *const AdSchema =
    "attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'department' EQUALITY caseIgnoreMatch "
    "SUBSTR caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
    "attributetype ( 1.3.6.1.4.1.55555.1.2 NAME 'ipPhone' EQUALITY caseIgnoreMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
    "attributetype ( 1.3.6.1.4.1.55555.1.3 NAME 'userAccountControl' EQUALITY integerMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )\n"
    "attributetype ( 1.3.6.1.4.1.55555.1.4 NAME 'objectGUID' EQUALITY octetStringMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 SINGLE-VALUE )\n"
    "attributetype ( 1.3.6.1.4.1.55555.1.5 NAME 'objectCategory' EQUALITY caseIgnoreMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
    "attributetype ( 1.3.6.1.4.1.55555.1.6 NAME 'supportedCapabilities' "
    "EQUALITY objectIdentifierMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.38 )\n"
    "objectclass ( 1.3.6.1.4.1.55555.2.1 NAME 'user' SUP inetOrgPerson STRUCTURAL "
    "MAY ( department $ ipPhone $ userAccountControl $ objectGUID $ objectCategory ) )\n"
    "objectclass ( 1.3.6.1.4.1.55555.2.2 NAME 'kelvoTestCapabilities' AUXILIARY "
    "MAY supportedCapabilities )\n";

} // namespace

// The settings are copied, but settings.kerberos stays a plain pointer that launch() follows again
// at each restart(), so the realm must live that long.
LdapServer::LdapServer(const Settings &settings) : m_settings(settings)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

// slapd gets SIGTERM and 5 s to close its database, then SIGKILL. The wait matters because m_dir
// removes the folder after this body, when slapd should no longer be writing there.
LdapServer::~LdapServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// The port is 0 until start() and may change between its attempts, so ask for the URL after
// start() has succeeded.
QString LdapServer::url() const
{
    return QStringLiteral("ldap://127.0.0.1:%1/").arg(m_port);
}

QString LdapServer::ldapsUrl() const
{
    return QStringLiteral("ldaps://127.0.0.1:%1/").arg(m_tlsPort);
}

QString LdapServer::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.crt"));
}

QString LdapServer::localhostUrl() const
{
    return QStringLiteral("ldap://localhost:%1/").arg(m_port);
}

QString LdapServer::ldapiUrl() const
{
    return QStringLiteral("ldapi://") +
           QString::fromLatin1(QUrl::toPercentEncoding(m_dir.filePath(QStringLiteral("ldapi"))));
}

QString LdapServer::rootPasswordFile() const
{
    return m_dir.filePath(QStringLiteral("root.password"));
}

bool LdapServer::runClient(const QString &program, const QStringList &arguments,
                           const QString &input)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(program, arguments);
    if (!client.waitForStarted(5000)) {
        m_failure = QStringLiteral("%1 did not start: %2 (install ldap-utils and openssl; "
                                   "scripts/deps does)")
                        .arg(program, client.errorString());
        return false;
    }
    // Closing stdin gives the tool its end of file; ldapadd and ldapmodify read LDIF until then
    // and would otherwise wait for more until the timeout.
    client.write(input.toUtf8());
    client.closeWriteChannel();
    // The exit code means something only after a normal exit, so that is checked first. If the 60
    // s run out, QProcess's destructor kills the tool.
    if (!client.waitForFinished(60000) || client.exitStatus() != QProcess::NormalExit ||
        client.exitCode() != 0) {
        m_failure = QStringLiteral("%1 %2 failed: %3")
                        .arg(program, arguments.join(QLatin1Char(' ')),
                             QString::fromLocal8Bit(client.readAll()).trimmed());
        return false;
    }
    return true;
}

// Three openssl calls, each needing files of those before: a self-signed CA, the server's key and
// request, and the certificate that the CA signs. The && chain stops at the first that fails.
bool LdapServer::makeCertificates()
{
    const QString ca = m_dir.filePath(QStringLiteral("ca"));
    const QString server = m_dir.filePath(QStringLiteral("server"));
    const QString extensions = m_dir.filePath(QStringLiteral("server.ext"));
    // Clients compare the host they dialled with subjectAltName, so both the address in url() and
    // the name in localhostUrl() are listed.
    if (!writeTextFile(extensions,
                       QStringLiteral("subjectAltName = IP:127.0.0.1, DNS:localhost\n")))
        return false;
    const QString openssl = QStringLiteral("openssl");
    // -nodes leaves the keys without a passphrase, so neither openssl nor slapd stops to ask for
    // one. The CA's certificate must stay ca.crt, the path caFile() returns.
    return runClient(openssl,
                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                      QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                      QStringLiteral("-keyout"), ca + QStringLiteral(".key"),
                      QStringLiteral("-out"), ca + QStringLiteral(".crt"), QStringLiteral("-days"),
                      QStringLiteral("2"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=Kelvo test CA")},
                     {}) &&
           runClient(openssl,
                     {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                      QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                      server + QStringLiteral(".key"), QStringLiteral("-out"),
                      server + QStringLiteral(".csr"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=127.0.0.1")},
                     {}) &&
           runClient(openssl,
                     {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                      server + QStringLiteral(".csr"), QStringLiteral("-CA"),
                      ca + QStringLiteral(".crt"), QStringLiteral("-CAkey"),
                      ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                      QStringLiteral("-out"), server + QStringLiteral(".crt"),
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                      extensions},
                     {});
}

bool LdapServer::writeConfig()
{
    const QString schemas = QStringLiteral("/etc/ldap/schema/");
    QString config;
    // The order counts: inetorgperson builds on core and cosine, and the "user" class of ad.schema
    // on inetOrgPerson.
    for (const char *schema : {"core", "cosine", "nis", "inetorgperson"})
        config += QStringLiteral("include %1%2.schema\n").arg(schemas, QLatin1String(schema));
    config += QStringLiteral("include %1\n").arg(m_dir.filePath(QStringLiteral("ad.schema")));
    config += QStringLiteral("pidfile %1\n").arg(m_dir.filePath(QStringLiteral("slapd.pid")));
    config += QStringLiteral("modulepath /usr/lib/ldap\nmoduleload back_mdb\n");
    if (m_settings.activeDirectory)
        config +=
            QStringLiteral("rootDSE %1\n").arg(m_dir.filePath(QStringLiteral("rootdse.ldif")));
    if (m_settings.tls)
        config += QStringLiteral("TLSCACertificateFile %1\nTLSCertificateFile %2\n"
                                 "TLSCertificateKeyFile %3\n")
                      .arg(caFile(), m_dir.filePath(QStringLiteral("server.crt")),
                           m_dir.filePath(QStringLiteral("server.key")));
    // Four backslashes in the source are two in the file, which slapd's parser reduces to one, so
    // the expression matches a real plus sign: gid and uid 1000 give
    // ^gidNumber=1000\+uidNumber=1000. The root DSE stays readable to everyone because a client
    // may look up the SASL mechanisms there before it binds.
    if (m_settings.saslExternal) {
        // slapd names a peer over ldapi:// "gidNumber=G+uidNumber=U,cn=peercred,cn=external,
        // cn=auth"; the test's own is mapped to the reader's DN. nodict leaves EXTERNAL alone
        // among the mechanisms that Cyrus SASL's plugins offer here.
        config += QStringLiteral("authz-regexp \"^gidNumber=%1\\\\+uidNumber=%2,cn=peercred,"
                                 "cn=external,cn=auth$\" \"%3\"\n"
                                 "sasl-secprops noplain,nodict,noanonymous\n"
                                 "access to dn.base=\"\" by * read\n")
                      .arg(QString::number(getgid()), QString::number(getuid()), saslReader());
    }
    // sasl-host makes slapd act as ldap/localhost, the principal in the keytab, whatever the
    // machine is called. The realm is lower-cased and its dot escaped: KELVO.TEST ends up as
    // kelvo\.test in the expression.
    if (m_settings.kerberos) {
        // slapd names a Kerberos user "uid=USER,cn=REALM,cn=gssapi,cn=auth", the realm left out
        // where it is sasl-realm.
        config += QStringLiteral("sasl-host localhost\nsasl-realm %1\n"
                                 "authz-regexp \"^uid=%2(,cn=%3)?,cn=gssapi,cn=auth$\" \"%4\"\n"
                                 "access to dn.base=\"\" by * read\n")
                      .arg(KerberosRealm::realm(), KerberosRealm::user(),
                           KerberosRealm::realm().toLower().replace(QLatin1Char('.'),
                                                                    QLatin1String("\\\\.")),
                           saslReader());
    }
    // The rootdn can bind with rootpw while the database is still empty, which start() needs to
    // add the first entry. maxsize is 100 MiB (100 * 1024 * 1024).
    config += QStringLiteral("database mdb\nmaxsize 104857600\nsuffix \"%1\"\nrootdn \"%2\"\n"
                             "rootpw %3\ndirectory %4\n")
                  .arg(suffix(), rootDn(), rootPassword(), m_dir.filePath(QStringLiteral("db")));
    // Standing after the database line, the rule covers this database only. slapd does not apply
    // access rules to the rootdn, so add() and modify() still work under "by * none".
    if (m_settings.saslExternal || m_settings.kerberos)
        config += QStringLiteral("access to dn.subtree=\"%1\" by dn.exact=\"%2\" read by * none\n")
                      .arg(suffix(), saslReader());
    // With sizeLimit 100 and pageLimit 50 this gives size.soft=100 size.hard=100
    // size.prtotal=unlimited size.pr=50: a plain search stops at 100 entries, a paged one goes on
    // in pages of up to 50. pageLimit has no effect while sizeLimit is 0.
    if (m_settings.sizeLimit > 0) {
        QString limits = QStringLiteral("limits * size.soft=%1 size.hard=%1 size.prtotal=unlimited")
                             .arg(m_settings.sizeLimit);
        if (m_settings.pageLimit > 0)
            limits += QStringLiteral(" size.pr=%1").arg(m_settings.pageLimit);
        config += limits + QLatin1Char('\n');
    }
    // slapd does not make its database folder, so it must exist before launch(). The password is
    // passed without a line end because -y takes the whole file, newline included, as the
    // password.
    return QDir(m_dir.path()).mkpath(QStringLiteral("db")) &&
           writeTextFile(m_dir.filePath(QStringLiteral("ad.schema")),
                         QString::fromLatin1(AdSchema)) &&
           writeTextFile(m_dir.filePath(QStringLiteral("rootdse.ldif")),
                         QStringLiteral("dn:\nobjectClass: kelvoTestCapabilities\n"
                                        "supportedCapabilities: 1.2.840.113556.1.4.800\n")) &&
           writeTextFile(rootPasswordFile(), rootPassword()) &&
           QFile::setPermissions(rootPasswordFile(), QFile::ReadOwner | QFile::WriteOwner) &&
           writeTextFile(m_dir.filePath(QStringLiteral("slapd.conf")), config);
}

bool LdapServer::start()
{
    if (!QFileInfo(QString::fromLatin1(Program)).isExecutable()) {
        m_failure = QStringLiteral("%1 is missing: install Debian's package slapd (scripts/deps "
                                   "does)")
                        .arg(QString::fromLatin1(Program));
        return false;
    }
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder for slapd");
        return false;
    }
    if (!writeConfig()) {
        m_failure = QStringLiteral("cannot write slapd's files in %1").arg(m_dir.path());
        return false;
    }
    if (m_settings.tls && !makeCertificates())
        return false;
    // A port taken between the look and slapd's bind is tried again with another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        m_tlsPort = m_settings.tls ? freePort() : 0;
        // Neither port is held after the look, so both calls may return the same number; that uses
        // up an attempt.
        if (m_port == 0 || (m_settings.tls && (m_tlsPort == 0 || m_tlsPort == m_port))) {
            m_failure = QStringLiteral("no free port on 127.0.0.1 for slapd");
            continue;
        }
        if (!launch())
            return false;
        // The suffix's entry comes first since an entry needs its parent, and the blank line
        // separates the two. A failed add() ends start() without another attempt, as other ports
        // would not help.
        if (waitUntilReady())
            return add(QStringLiteral("dn: %1\nobjectClass: dcObject\nobjectClass: organization\n"
                                      "o: Kelvo\ndc: kelvo\n\n"
                                      "dn: %2\nobjectClass: organizationalUnit\nou: people\n")
                           .arg(suffix(), people()));
        // QProcess does not start a second time while its program runs, so a slapd that never
        // became ready must be gone before the next launch().
        if (m_process.state() == QProcess::Running) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    return false;
}

bool LdapServer::launch()
{
    // slapd's -h takes all URLs as one argument, separated by spaces.
    QString urls = url();
    if (m_settings.tls)
        urls += QLatin1Char(' ') + ldapsUrl();
    if (m_settings.saslExternal)
        urls += QLatin1Char(' ') + ldapiUrl();
    endWithTest(m_process);
    if (m_settings.kerberos) {
        // setProcessEnvironment() replaces the whole environment, so it is built from the test's
        // own. The test process itself does not get the two variables.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KRB5_CONFIG"), m_settings.kerberos->configFile());
        environment.insert(QStringLiteral("KRB5_KTNAME"), m_settings.kerberos->serviceKeytab());
        m_process.setProcessEnvironment(environment);
    }
    // -d 0 keeps it in the foreground, its own child, with nothing logged.
    m_process.start(QString::fromLatin1(Program),
                    {QStringLiteral("-f"), m_dir.filePath(QStringLiteral("slapd.conf")),
                     QStringLiteral("-h"), urls, QStringLiteral("-d"), QStringLiteral("0")});
    if (!m_process.waitForStarted(5000)) {
        m_failure = QStringLiteral("slapd did not start: %1").arg(m_process.errorString());
        return false;
    }
    return true;
}

// Uses the ports and files of an earlier start(), so URLs handed out before stay valid; unlike
// start() it tries no other ports.
bool LdapServer::restart()
{
    if (isRunning())
        kill();
    return launch() && waitUntilReady();
}

// Ready means that each address given to slapd takes a connection: with tls and saslExternal both
// set, two ports and the unix socket.
bool LdapServer::waitUntilReady()
{
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning) {
            m_failure = QStringLiteral("slapd ended at start (code %1): %2")
                            .arg(m_process.exitCode())
                            .arg(QString::fromLocal8Bit(m_process.readAll()).trimmed());
            return false;
        }
        if (acceptsOnLoopback(m_port) && (!m_settings.tls || acceptsOnLoopback(m_tlsPort)) &&
            (!m_settings.saslExternal || acceptsLocal(m_dir.filePath(QStringLiteral("ldapi")))))
            return true;
        QThread::msleep(50);
    }
    m_failure =
        QStringLiteral("slapd does not accept connections on 127.0.0.1:%1 after 15 s").arg(m_port);
    return false;
}

// ldapadd stops at the first entry refused and those before it stay, so false does not mean that
// nothing was added. The same holds for the changes in modify().
bool LdapServer::add(const QString &ldif)
{
    return runClient(QStringLiteral("ldapadd"),
                     {QStringLiteral("-x"), QStringLiteral("-H"), url(), QStringLiteral("-D"),
                      rootDn(), QStringLiteral("-y"), rootPasswordFile()},
                     ldif);
}

bool LdapServer::modify(const QString &ldif)
{
    return runClient(QStringLiteral("ldapmodify"),
                     {QStringLiteral("-x"), QStringLiteral("-H"), url(), QStringLiteral("-D"),
                      rootDn(), QStringLiteral("-y"), rootPasswordFile()},
                     ldif);
}

// The wait lets the system take back the ports and database files before restart() uses them
// again.
void LdapServer::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}
