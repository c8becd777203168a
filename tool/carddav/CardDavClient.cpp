/*
 * Sends HTTP requests over one QNetworkAccessManager and turns each reply into an Answer. The
 * constructor settles TLS once; start builds a reply from a Request, sendAll keeps up to Window of
 * them running inside a local event loop, and answerOf reads the outcome. An HTTP error status is
 * an answer like any other and is left to the caller to judge; status 0 marks a request that got
 * no HTTP answer, with the reason in failure. send is sendAll with a single request.
 */
#include "carddav/CardDavClient.h"

#include "core/DataError.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>

CardDavClient::CardDavClient(const QUrl &base, const QByteArray &authorization,
                             const QString &caFile, int timeoutMs)
    : m_authorization(authorization),
      m_secure(base.scheme() == QLatin1String("https")),
      m_timeoutMs(timeoutMs)
{
    if (m_secure && !QSslSocket::supportsSsl())
        throw DataError(QStringLiteral("Не удалось подключиться по TLS: у Qt нет библиотеки TLS "
                                       "(%1)")
                            .arg(QSslSocket::activeBackend()));
    if (m_secure) {
        m_tls = QSslConfiguration::defaultConfiguration();
        if (!caFile.isEmpty()) {
            // FixedString takes caFile as a literal path, so characters such as * or [ in it are
            // not read as a pattern. The certificates found replace the system's authorities, they
            // are not added to them.
            const QList<QSslCertificate> authorities =
                QSslCertificate::fromPath(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
            if (authorities.isEmpty())
                throw DataError(QStringLiteral("В файле «%1» нет ни одного сертификата "
                                               "удостоверяющего центра в формате PEM")
                                    .arg(caFile));
            m_tls.setCaCertificates(authorities);
        }
    }
    // Every request carries its own credentials; none are learnt from a 401 and sent again.
    m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QNetworkReply *CardDavClient::start(const Request &request)
{
    QNetworkRequest out(request.url);
    if (m_secure)
        out.setSslConfiguration(m_tls);
    // Limits the time without any data moving, not the whole request, so a large address book may
    // take longer than this as long as bytes keep coming.
    out.setTransferTimeout(m_timeoutMs);
    out.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    out.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!m_authorization.isEmpty())
        out.setRawHeader("Authorization", m_authorization);
    for (const auto &[name, value] : request.headers)
        out.setRawHeader(name, value);
    QNetworkReply *reply = m_manager.sendCustomRequest(out, request.verb, request.body);
    // The reasons a certificate was not trusted, for the message; the request then fails.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [reply](const QList<QSslError> &errors) {
                         QStringList reasons;
                         for (const QSslError &error : errors)
                             reasons << error.errorString();
                         reply->setProperty("tlsReasons", reasons.join(QLatin1String("; ")));
                     });
    return reply;
}

CardDavClient::Answer CardDavClient::answerOf(QNetworkReply *reply)
{
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.etag = reply->rawHeader("ETag");
    answer.body = reply->readAll();
    if (answer.status == 0) {
        const QString tls = reply->property("tlsReasons").toString();
        answer.failure = tls.isEmpty()
                             ? reply->errorString()
                             : QStringLiteral("сертификат сервера не принят: %1").arg(tls);
        if (answer.failure.isEmpty())
            answer.failure = QStringLiteral("ответа нет");
    }
    return answer;
}

CardDavClient::Answer CardDavClient::send(const Request &request)
{
    Answer answer;
    sendAll({request}, [&answer](std::size_t, const Answer &got) {
        answer = got;
        return true;
    });
    return answer;
}

void CardDavClient::sendAll(const std::vector<Request> &requests,
                            const std::function<bool(std::size_t, const Answer &)> &done)
{
    QEventLoop loop;
    std::size_t next = 0;
    int inFlight = 0;
    bool stopped = false;
    std::function<void()> fill;
    fill = [&] {
        // With 10 requests, 6 start at once and each finished one lets the next start. Requests
        // therefore start in order but may finish in any order, which is why done is given the
        // index.
        while (!stopped && inFlight < Window && next < requests.size()) {
            const std::size_t index = next++;
            QNetworkReply *reply = start(requests[index]);
            ++inFlight;
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, index] {
                --inFlight;
                const Answer answer = answerOf(reply);
                reply->deleteLater();
                if (!done(index, answer))
                    stopped = true;
                // Refilled before the count is tested: with the order reversed, the loop could
                // quit while requests were still waiting to be sent.
                fill();
                if (inFlight == 0)
                    loop.quit();
            });
        }
    };
    fill();
    // An empty list starts nothing, and the loop would then wait for a quit that no reply brings.
    if (inFlight > 0)
        loop.exec();
    // The last replies' deletion, asked for inside the loop, is done now: with them go their
    // copies of the request and of its credentials.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
