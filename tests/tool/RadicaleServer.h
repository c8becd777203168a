#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A throw-away Radicale (Debian's package) of the test's own on loopback: its configuration,
// accounts and collections in a temporary folder, plain HTTP or, with tls, HTTPS with a
// certificate for 127.0.0.1 signed by a test CA made here (caFile()). Two accounts, publisher()
// and reader(), with the rights file given (by default: each may write only its own books). Stopped, and its files
// removed, when the object ends; when the test process dies, Radicale is ended with it.
class RadicaleServer final
{
public:
    explicit RadicaleServer(bool tls = false);
    ~RadicaleServer();
    RadicaleServer(const RadicaleServer &) = delete;
    RadicaleServer &operator=(const RadicaleServer &) = delete;

    // Writes the configuration (the first time), starts Radicale, waits until it answers.
    // Started again after kill(), it keeps its port and its collections. False, with
    // failure(), when anything fails.
    bool start();
    const QString &failure() const { return m_failure; }
    // Ends Radicale at once (SIGKILL), as a crash or a pulled cable would.
    void kill();

    // Radicale's rights file (its "from_file" rules); set before the first start().
    void setRights(const QString &rights) { m_rights = rights; }

    static QString publisher() { return QStringLiteral("kelvo"); }
    static QString reader() { return QStringLiteral("reader"); }
    QString passwordFile(const QString &user) const; // the account's password, as -y takes it
    QString caFile() const;

    // Makes the publisher's address book of that name; its URL, or empty with failure().
    QString makeBook(const QString &name);
    QString bookUrl(const QString &name) const;
    // The folder where Radicale keeps that book's cards, a file per card named as its href.
    QString bookFolder(const QString &name) const;
    // Runs curl against the server as the publisher, with these arguments after its own;
    // the HTTP status, or -1 with failure().
    int curl(const QStringList &arguments);

private:
    bool makeCertificates();
    bool run(const QString &program, const QStringList &arguments);

    bool m_tls = false;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_configured = false;
    QString m_failure;
    QString m_rights;
};
