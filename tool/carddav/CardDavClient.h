#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

// HTTP as a CardDAV client needs it, over Qt's network access: requests sent with the
// address book's own settings (the trust store or a CA file, the Basic credentials set on every
// request, no redirects followed, so that the credentials go to no other address), and answers
// waited for with a local event loop. Up to Window requests are in flight at once, over the
// connections Qt keeps alive to the server.
class CardDavClient final
{
public:
    static constexpr int Window = 6;

    struct Request
    {
        QByteArray verb; // PROPFIND, REPORT, PUT, DELETE
        QUrl url;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };
    struct Answer
    {
        int status = 0;          // the HTTP status; 0 where no answer came
        QByteArray etag;         // the ETag header, as sent
        QByteArray body;
        QString failure;         // why no answer came (the connection, TLS), else empty
    };

    // authorization is the whole value of the Authorization header (empty: none); it is
    // shared, not copied, so that wiping the caller's array after the run leaves no copy here.
    // An empty caFile trusts the system's store; otherwise only the certificates in the file.
    // Throws DataError when the CA file holds no certificate or TLS is missing.
    CardDavClient(const QUrl &base, const QByteArray &authorization, const QString &caFile,
                  int timeoutMs);

    // Sends one request and waits for its answer.
    Answer send(const Request &request);
    // Sends the requests, at most Window at once, handing each answer to done with the
    // request's position; done returns false to send no further request (those in flight are
    // still waited for and handed on).
    void sendAll(const std::vector<Request> &requests,
                 const std::function<bool(std::size_t index, const Answer &answer)> &done);

private:
    class QNetworkReply *start(const Request &request);
    static Answer answerOf(class QNetworkReply *reply);

    QNetworkAccessManager m_manager;
    QSslConfiguration m_tls;
    QByteArray m_authorization;
    bool m_secure = false;
    int m_timeoutMs = 0;
};
