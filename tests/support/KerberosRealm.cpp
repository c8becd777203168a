/*
 * Sets up a Kerberos realm of its own in a temporary folder and runs its KDC on a loopback port
 * for as long as the object lives. start() writes the configuration, creates the database, the two
 * principals and their keytabs, then launches krb5kdc and waits for its port. After that, kinit()
 * can fetch the user's ticket, and clientEnvironment() points a program to it. Failures leave
 * their reason in m_failure and return false.
 */
#include "KerberosRealm.h"

#include "FreePort.h"
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>

KerberosRealm::KerberosRealm()
{
    m_kdc.setProcessChannelMode(QProcess::MergedChannels);
}

// The KDC gets 5 s to end by itself before it is killed. This happens before the members are
// destroyed, so the process object is not torn down while its program runs.
KerberosRealm::~KerberosRealm()
{
    if (m_kdc.state() != QProcess::NotRunning) {
        m_kdc.terminate();
        if (!m_kdc.waitForFinished(5000)) {
            m_kdc.kill();
            m_kdc.waitForFinished(5000);
        }
    }
}

QString KerberosRealm::configFile() const
{
    return m_dir.filePath(QStringLiteral("krb5.conf"));
}

QString KerberosRealm::serviceKeytab() const
{
    return m_dir.filePath(QStringLiteral("ldap.keytab"));
}

// Starts from the system's environment, so the tools still find PATH and the like; the two
// variables turn them from the machine's own realm to this one.
QProcessEnvironment KerberosRealm::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KRB5_CONFIG"), configFile());
    environment.insert(QStringLiteral("KRB5_KDC_PROFILE"),
                       m_dir.filePath(QStringLiteral("kdc.conf")));
    return environment;
}

// Holds nothing but these two variables, to be laid over another environment as run() does. The
// ticket cache lies in the realm's folder, so the tickets of whoever runs the tests are not
// touched.
QProcessEnvironment KerberosRealm::clientEnvironment() const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("KRB5_CONFIG"), configFile());
    environment.insert(QStringLiteral("KRB5CCNAME"),
                       QStringLiteral("FILE:") + m_dir.filePath(QStringLiteral("tickets")));
    return environment;
}

bool KerberosRealm::run(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = this->environment();
    environment.insert(clientEnvironment());
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    if (!tool.waitForStarted(5000)) {
        m_failure = QStringLiteral("%1 did not start: %2 (install krb5-kdc, krb5-admin-server "
                                   "and krb5-user; scripts/deps does)")
                        .arg(program, tool.errorString());
        return false;
    }
    // A tool that asks for input meets the end of the input instead of waiting until the time
    // limit.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        m_failure = QStringLiteral("%1 %2 failed: %3")
                        .arg(program, arguments.join(QLatin1Char(' ')),
                             QString::fromLocal8Bit(tool.readAll()).trimmed());
        return false;
    }
    return true;
}

// Needs the keytab that start() makes, and a running KDC. The key comes from the file, so no
// password is asked for, and the ticket goes to the cache named in clientEnvironment().
bool KerberosRealm::kinit()
{
    return run(QStringLiteral("kinit"), {QStringLiteral("-k"), QStringLiteral("-t"),
                                         m_dir.filePath(QStringLiteral("user.keytab")), user()});
}

bool KerberosRealm::start()
{
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder for the KDC");
        return false;
    }
    m_port = freePort();
    if (m_port == 0) {
        m_failure = QStringLiteral("no free port on 127.0.0.1 for the KDC");
        return false;
    }
    // No DNS at all: the KDC by its address, localhost in the realm, names as written.
    const QString config =
        QStringLiteral("[libdefaults]\n default_realm = %1\n dns_lookup_realm = false\n"
                       " dns_lookup_kdc = false\n rdns = false\n"
                       " dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                       "[realms]\n %1 = {\n  kdc = 127.0.0.1:%2\n }\n"
                       "[domain_realm]\n localhost = %1\n")
            .arg(realm(), QString::number(m_port));
    // The port is the one krb5.conf names, given once for UDP and once for TCP. All the KDC's
    // files stay in the temporary folder.
    const QString kdc =
        QStringLiteral("[kdcdefaults]\n kdc_ports = %2\n kdc_tcp_ports = %2\n"
                       "[realms]\n %1 = {\n  database_name = %3\n  key_stash_file = %4\n"
                       "  acl_file = %5\n }\n[logging]\n kdc = FILE:%6\n")
            .arg(realm(), QString::number(m_port), m_dir.filePath(QStringLiteral("principal")),
                 m_dir.filePath(QStringLiteral("stash")),
                 m_dir.filePath(QStringLiteral("kadm5.acl")),
                 m_dir.filePath(QStringLiteral("kdc.log")));
    if (!writeTextFile(configFile(), config) ||
        !writeTextFile(m_dir.filePath(QStringLiteral("kdc.conf")), kdc)) {
        m_failure = QStringLiteral("cannot write the realm's files in %1").arg(m_dir.path());
        return false;
    }
    // The master key is random, known to no one: the stash file alone opens the database.
    QByteArray random(24, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()),
                                          random.size() / qsizetype(sizeof(quint32)));
    const QString master = QString::fromLatin1(random.toHex());
    const QString admin = QStringLiteral("/usr/sbin/kadmin.local");
    const auto kadmin = [&](const QString &query) {
        return run(admin, {QStringLiteral("-r"), realm(), QStringLiteral("-q"), query});
    };
    // The order matters: the database comes before its principals, and each principal before its
    // keytab. The -s option writes the stash file, from which the KDC later reads the master key
    // without asking. The chain stops at the first failure, whose text run() has already stored.
    if (!run(QStringLiteral("/usr/sbin/kdb5_util"),
             {QStringLiteral("create"), QStringLiteral("-s"), QStringLiteral("-r"), realm(),
              QStringLiteral("-P"), master}) ||
        !kadmin(QStringLiteral("addprinc -randkey ldap/localhost")) ||
        !kadmin(QStringLiteral("ktadd -k %1 ldap/localhost").arg(serviceKeytab())) ||
        !kadmin(QStringLiteral("addprinc -randkey %1").arg(user())) ||
        !kadmin(QStringLiteral("ktadd -k %1 %2")
                    .arg(m_dir.filePath(QStringLiteral("user.keytab")), user())))
        return false;

    endWithTest(m_kdc);
    m_kdc.setProcessEnvironment(environment());
    // With -n the KDC stays in the foreground; otherwise it would detach, and m_kdc could neither
    // watch nor end it.
    m_kdc.start(QStringLiteral("/usr/sbin/krb5kdc"), {QStringLiteral("-n")});
    if (!m_kdc.waitForStarted(5000)) {
        m_failure = QStringLiteral("krb5kdc did not start: %1 (install krb5-kdc; scripts/deps "
                                   "does)")
                        .arg(m_kdc.errorString());
        return false;
    }
    // A started process need not be listening yet, so the port is tried with pauses of 50 ms for
    // up to 15 s. TCP is the right thing to try, since udp_preference_limit = 1 makes clients
    // prefer it.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (m_kdc.state() == QProcess::NotRunning) {
            m_failure = QStringLiteral("krb5kdc ended at start: %1")
                            .arg(QString::fromLocal8Bit(m_kdc.readAll()).trimmed());
            return false;
        }
        if (acceptsOnLoopback(m_port))
            return true;
        QThread::msleep(50);
    }
    m_failure = QStringLiteral("krb5kdc does not accept connections on 127.0.0.1:%1 after 15 s")
                    .arg(m_port);
    return false;
}
