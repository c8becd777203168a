/*
 * Plays an LDAP server whose paged searches do not end in the normal way, for testing a client's
 * paging loop. listen() starts the thread and waits until run() has a port or has failed; run()
 * then serves one client at a time, cuts BER messages out of the byte stream and answers binds and
 * searches. The small encoders nest: tlv() is under all of them, and message() wraps a whole
 * answer. The destructor sets m_stop, which the loops look at between short waits, and joins the
 * thread.
 */
#include "HostileLdapServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <optional>

namespace {

// BER as LDAP uses it (RFC 4511): definite lengths, only the few types the answers need.
QByteArray tlv(quint8 tag, const QByteArray &content)
{
    QByteArray out(1, char(tag));
    const qsizetype size = content.size();
    // Sizes below 128 fit one length byte. Longer ones get a byte with the top bit set and the
    // count of length bytes, then the size, high byte first: 300 becomes 82 01 2C.
    if (size < 0x80) {
        out += char(size);
    } else {
        QByteArray digits;
        for (qsizetype rest = size; rest > 0; rest >>= 8)
            digits.prepend(char(rest & 0xff));
        out += char(0x80 | digits.size());
        out += digits;
    }
    return out + content;
}

QByteArray integer(quint8 tag, qint64 value)
{
    // Two's complement in as few bytes as keep the sign.
    const bool negative = value < 0;
    QByteArray digits;
    do {
        digits.prepend(char(value & 0xff));
        value >>= 8;
    } while (value != 0 && value != -1);
    // The top bit of the first byte is the sign, so a byte is added when it would mislead: 128
    // becomes 00 80, and -129 becomes FF 7F.
    if (bool(quint8(digits[0]) & 0x80) != negative)
        digits.prepend(negative ? char(0xff) : char(0));
    return tlv(tag, digits);
}

QByteArray octets(const QByteArray &text)
{
    return tlv(0x04, text);
}

QByteArray message(int id, const QByteArray &operation, const QByteArray &controls = {})
{
    return tlv(0x30, integer(0x02, id) + operation + controls);
}

QByteArray attribute(const QByteArray &type, const QByteArray &value)
{
    return tlv(0x30, octets(type) + tlv(0x31, octets(value)));
}

// One element at the start of data: its tag, its content and the bytes it takes; none while
// data holds only part of it.
struct Element
{
    quint8 tag = 0;
    QByteArray content;
    qsizetype size = 0;
};

std::optional<Element> element(const QByteArray &data)
{
    if (data.size() < 2)
        return std::nullopt;
    qsizetype at = 1;
    qsizetype length = quint8(data[at++]);
    if (length & 0x80) {
        const int digits = int(length & 0x7f);
        // No length bytes would mean the indefinite form, which LDAP does not use; more than four
        // are not read either.
        if (digits == 0 || digits > 4 || data.size() < at + digits)
            return std::nullopt;
        length = 0;
        for (int i = 0; i < digits; ++i)
            length = (length << 8) | quint8(data[at++]);
    }
    if (data.size() < at + length)
        return std::nullopt;
    return Element{quint8(data[0]), data.mid(at, length), at + length};
}

} // namespace

HostileLdapServer::HostileLdapServer(Paging paging) : m_paging(paging) {}

HostileLdapServer::~HostileLdapServer()
{
    m_stop = true;
    wait();
}

bool HostileLdapServer::listen()
{
    start();
    // run() releases this on both paths, after setting either m_port or m_failure, so the port can
    // be read from here on.
    m_listening.acquire();
    return m_port != 0;
}

QString HostileLdapServer::url() const
{
    return QStringLiteral("ldap://127.0.0.1:%1/").arg(int(m_port));
}

QByteArray HostileLdapServer::answer(int messageId)
{
    // Counts on over connections: run() does not reset it for a new client.
    const int page = ++m_searches;
    QByteArray cookie;
    bool withEntry = true;
    switch (m_paging) {
    case Paging::SameCookie:
        cookie = "same";
        break;
    case Paging::CookiesInACircle:
        // Odd pages give "one", even pages "two", so no cookie equals the one just before it.
        cookie = page % 2 ? "one" : "two";
        break;
    case Paging::EmptyPages:
        cookie = "page-" + QByteArray::number(page);
        withEntry = page == 1;
        break;
    }
    // An empty cookie marks the last page, so even a client that never notices the repetition
    // comes to an end.
    if (page >= GivesUpAfter)
        cookie.clear();
    QByteArray out;
    if (withEntry) {
        const QByteArray uid = "hostile" + QByteArray::number(page);
        out += message(messageId,
                       tlv(0x64, octets("uid=" + uid + ",ou=people,dc=kelvo,dc=test") +
                                     tlv(0x30, attribute("entryUUID", uid + "-uuid") +
                                                   attribute("cn", "Сотрудник " + uid))));
    }
    // searchResDone, success, with the paged results control: the size estimate and the cookie.
    const QByteArray control =
        tlv(0x30, octets("1.2.840.113556.1.4.319") +
                      octets(tlv(0x30, integer(0x02, 0) + octets(cookie))));
    out += message(messageId, tlv(0x65, integer(0x0a, 0) + octets({}) + octets({})),
                   tlv(0xa0, control));
    return out;
}

void HostileLdapServer::run()
{
    // Made inside run(), so that the sockets belong to the thread that waits on them.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        m_failure = QStringLiteral("the fake LDAP server cannot listen: ") + server.errorString();
        m_listening.release();
        return;
    }
    m_port = server.serverPort();
    m_listening.release();
    while (!m_stop) {
        if (!server.waitForNewConnection(50))
            continue;
        const std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
        QByteArray received;
        bool open = true;
        while (open && !m_stop && client->state() == QAbstractSocket::ConnectedState) {
            if (!client->waitForReadyRead(50))
                continue;
            received += client->readAll();
            // One read may bring several messages or only part of one; an incomplete rest stays in
            // received for the next read.
            while (const std::optional<Element> whole = element(received)) {
                received.remove(0, whole->size);
                // LDAPMessage: the message's number, then the operation.
                const std::optional<Element> id = element(whole->content);
                if (whole->tag != 0x30 || !id || id->tag != 0x02) {
                    open = false;
                    break;
                }
                int messageId = 0;
                for (const char byte : id->content)
                    messageId = (messageId << 8) | quint8(byte);
                const std::optional<Element> operation = element(whole->content.mid(id->size));
                if (!operation || operation->tag == 0x42) { // unbindRequest
                    open = false;
                    break;
                }
                if (operation->tag == 0x60) // bindRequest: success, whoever it is
                    client->write(message(messageId, tlv(0x61, integer(0x0a, 0) + octets({}) +
                                                                   octets({}))));
                else if (operation->tag == 0x63) // searchRequest
                    client->write(answer(messageId));
                // Anything else (an abandonRequest) needs no answer.
            }
            client->flush();
        }
        client->close();
    }
}
