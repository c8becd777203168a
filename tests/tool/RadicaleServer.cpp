/*
 * Sets up and drives a private Radicale process for tests. The first start() makes certificates if
 * TLS is asked for, picks a port and writes the configuration into the temporary folder; after
 * that succeeds, later starts reuse all of it. curl() and makeBook() talk to the running server as
 * the publisher, while the path and URL methods only put together names from the folder and the
 * port. A URL is therefore useful only once start() has chosen the port.
 */
#include "RadicaleServer.h"

#include "FreePort.h"
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {

const char *const Program = "/usr/bin/radicale";

// On a memory file system where there is one: Radicale syncs every write to disk, which on a
// disk makes each card cost a flush.
QString folderTemplate()
{
    const QString shm = QStringLiteral("/dev/shm");
    return QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()
               ? shm + QStringLiteral("/kelvo-radicale-XXXXXX")
               : QDir::tempPath() + QStringLiteral("/kelvo-radicale-XXXXXX");
}

} // namespace

RadicaleServer::RadicaleServer(bool tls) : m_tls(tls), m_dir(folderTemplate())
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

RadicaleServer::~RadicaleServer()
{
    // The process has to be gone before the members are destroyed, because m_dir then removes the
    // files it works on. It gets five seconds to end by itself before it is killed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString RadicaleServer::passwordFile(const QString &user) const
{
    // start() writes this file for the two accounts; before that the path names nothing.
    return m_dir.filePath(user + QStringLiteral(".password"));
}

QString RadicaleServer::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.crt"));
}

QString RadicaleServer::bookUrl(const QString &name) const
{
    return QStringLiteral("%1://127.0.0.1:%2/%3/%4/")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port)
        .arg(publisher(), name);
}

QString RadicaleServer::bookFolder(const QString &name) const
{
    // The part before the publisher's name must match filesystem_folder in the configuration that
    // start() writes; below it Radicale keeps its own collection-root folder.
    return m_dir.filePath(QStringLiteral("collections/collection-root/%1/%2").arg(publisher(), name));
}

// Runs a helper program to its end and counts anything but a normal exit with code 0 as a failure.
// Both output streams are merged, so the failure text carries what the program printed on either.
// A program still running after 60 seconds also fails.
bool RadicaleServer::run(const QString &program, const QStringList &arguments)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(program, arguments);
    if (!client.waitForStarted(5000) || !client.waitForFinished(60000) ||
        client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        m_failure = QStringLiteral("%1 %2 failed: %3")
                        .arg(program, arguments.join(QLatin1Char(' ')),
                             QString::fromLocal8Bit(client.readAll()).trimmed());
        return false;
    }
    return true;
}

// Makes a CA key and certificate, then a server key and signing request, then has the CA sign that
// request. Each step reads files of the one before, so the order is fixed and the first failure
// ends the chain. The address goes into subjectAltName because clients that connect by IP look for
// it there.
bool RadicaleServer::makeCertificates()
{
    const QString ca = m_dir.filePath(QStringLiteral("ca"));
    const QString server = m_dir.filePath(QStringLiteral("server"));
    const QString extensions = m_dir.filePath(QStringLiteral("server.ext"));
    if (!writeTextFile(extensions,
                       QStringLiteral("subjectAltName = IP:127.0.0.1, DNS:localhost\n")))
        return false;
    // The keys are made with -nodes, without a passphrase: a prompt for one would have nobody to
    // answer it, here or when the server loads its key.
    const QString openssl = QStringLiteral("openssl");
    return run(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), ca + QStringLiteral(".key"),
                         QStringLiteral("-out"), ca + QStringLiteral(".crt"),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=Kelvo test CA")}) &&
           run(openssl, {QStringLiteral("req"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), server + QStringLiteral(".key"),
                         QStringLiteral("-out"), server + QStringLiteral(".csr"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}) &&
           run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                         server + QStringLiteral(".csr"), QStringLiteral("-CA"),
                         ca + QStringLiteral(".crt"), QStringLiteral("-CAkey"),
                         ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                         QStringLiteral("-out"), server + QStringLiteral(".crt"),
                         QStringLiteral("-days"), QStringLiteral("2"),
                         QStringLiteral("-extfile"), extensions});
}

bool RadicaleServer::start()
{
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return false;
    }
    if (!QFileInfo(QString::fromLatin1(Program)).isExecutable()) {
        m_failure = QStringLiteral("%1 is missing (install radicale; scripts/deps --tests does)")
                        .arg(QLatin1String(Program));
        return false;
    }
    // Done once, so that a start after kill() finds the same port, certificates and accounts, and
    // URLs handed out earlier still work. The flag is set only after all files are written, so a
    // failed attempt is made again in full by the next start(). Rights set after that point are
    // not written any more.
    if (!m_configured) {
        if (m_tls && !makeCertificates())
            return false;
        m_port = freePort();
        // Plain passwords in the accounts file: a test's own, with nothing else to guard.
        const QString users = m_dir.filePath(QStringLiteral("users"));
        const QString rights = m_dir.filePath(QStringLiteral("rights"));
        QString config = QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n").arg(m_port);
        if (m_tls)
            config += QStringLiteral("ssl = True\ncertificate = %1\nkey = %2\n")
                          .arg(m_dir.filePath(QStringLiteral("server.crt")),
                               m_dir.filePath(QStringLiteral("server.key")));
        config += QStringLiteral("[auth]\ntype = htpasswd\nhtpasswd_filename = %1\n"
                                 "htpasswd_encryption = plain\ndelay = 0\n"
                                 "[rights]\ntype = from_file\nfile = %2\n"
                                 "[storage]\nfilesystem_folder = %3\n"
                                 "[logging]\nlevel = warning\nmask_passwords = True\n")
                      .arg(users, rights, m_dir.filePath(QStringLiteral("collections")));
        // The default rule matches a user's own root and what lies below it: for the user kelvo it
        // covers "kelvo" and "kelvo/staff", but not "reader/staff".
        if (!writeTextFile(users, QStringLiteral("kelvo:publisher-secret\n"
                                                 "reader:reader-secret\n")) ||
            !writeTextFile(passwordFile(publisher()), QStringLiteral("publisher-secret\n")) ||
            !writeTextFile(passwordFile(reader()), QStringLiteral("reader-secret\n")) ||
            !writeTextFile(rights, m_rights.isEmpty()
                                       ? QStringLiteral("[own]\nuser: .+\ncollection: "
                                                        "{user}(/.*)?\npermissions: RWrw\n")
                                       : m_rights) ||
            !writeTextFile(m_dir.filePath(QStringLiteral("config")), config)) {
            m_failure = QStringLiteral("could not write Radicale's files");
            return false;
        }
        m_configured = true;
    }
    // Set up before each start, as it concerns the process about to be launched.
    endWithTest(m_process);
    m_process.start(QString::fromLatin1(Program),
                    {QStringLiteral("--config"), m_dir.filePath(QStringLiteral("config"))});
    if (!m_process.waitForStarted(5000)) {
        m_failure = QStringLiteral("radicale did not start: %1").arg(m_process.errorString());
        return false;
    }
    // A started process does not listen yet, so the port is tried every 50 ms for up to 20
    // seconds. Returning earlier would let a test's first request be refused.
    const QDeadlineTimer deadline(20000);
    while (!acceptsOnLoopback(m_port)) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_failure = QStringLiteral("radicale did not answer: %1")
                            .arg(QString::fromLocal8Bit(m_process.readAll()).trimmed());
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

void RadicaleServer::kill()
{
    m_process.kill();
    // Waits for the end, so that a start() right after this finds the process object free to run
    // again. The temporary folder stays, and the collections with it.
    m_process.waitForFinished(5000);
}

// The body is thrown away and -w prints the status, so standard output holds a number alone. The
// streams stay apart here, unlike in run(), to keep error text out of that number. When no HTTP
// reply comes, curl prints 000 and the result is 0; -1 means that curl did not run to its end or
// printed no number.
int RadicaleServer::curl(const QStringList &arguments)
{
    QStringList all{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-u"),
                    publisher() + QStringLiteral(":publisher-secret")};
    if (m_tls)
        all << QStringLiteral("--cacert") << caFile();
    QProcess client;
    client.start(QStringLiteral("curl"), all + arguments);
    if (!client.waitForStarted(5000) || !client.waitForFinished(60000)) {
        m_failure = QStringLiteral("curl did not run: %1").arg(client.errorString());
        return -1;
    }
    bool ok = false;
    const int status = client.readAllStandardOutput().trimmed().toInt(&ok);
    if (!ok) {
        m_failure = QStringLiteral("curl gave no status: %1")
                        .arg(QString::fromLocal8Bit(client.readAllStandardError()));
        return -1;
    }
    return status;
}

QString RadicaleServer::makeBook(const QString &name)
{
    // A plain MKCOL would make an ordinary collection; the body sets the resource type that makes
    // it a CardDAV address book.
    const int status = curl(
        {QStringLiteral("-X"), QStringLiteral("MKCOL"), QStringLiteral("-H"),
         QStringLiteral("Content-Type: application/xml"), QStringLiteral("--data"),
         QStringLiteral("<?xml version=\"1.0\"?><D:mkcol xmlns:D=\"DAV:\" "
                        "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
                        "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
                        "</D:prop></D:set></D:mkcol>"),
         bookUrl(name)});
    if (status != 201) {
        // At -1 curl() has already stored the reason, which must not be overwritten here.
        if (status >= 0)
            m_failure = QStringLiteral("MKCOL %1 gave %2").arg(bookUrl(name)).arg(status);
        return {};
    }
    return bookUrl(name);
}
