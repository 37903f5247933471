#include "core/platform/http_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

HttpClient::HttpClient(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this)) {
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

QCoro::Task<Result<HttpReply, HttpFailure>> HttpClient::get(QUrl url, std::chrono::milliseconds timeout,
                                                            qint64 maxBody) {
    return send("GET", std::move(url), {}, {}, timeout, maxBody);
}

QCoro::Task<Result<HttpReply, HttpFailure>> HttpClient::post(QUrl url, QByteArray body,
                                                             QByteArray contentType,
                                                             std::chrono::milliseconds timeout,
                                                             qint64 maxBody) {
    return send("POST", std::move(url), std::move(body), std::move(contentType), timeout, maxBody);
}

namespace {
HttpError classify(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return HttpError::socket;
    default:
        return HttpError::other;
    }
}
} // namespace

QCoro::Task<Result<HttpReply, HttpFailure>> HttpClient::send(QByteArray verb, QUrl url, QByteArray body,
                                                             QByteArray contentType,
                                                             std::chrono::milliseconds timeout,
                                                             qint64 maxBody) {
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        co_return failure(HttpFailure{
            HttpError::other,
            QStringLiteral("Invalid address: %1")
                .arg(url.errorString().isEmpty() ? QStringLiteral("no host") : url.errorString())});
    }
    QNetworkRequest request(url);
    // A connection of its own for every request: the peer closes it after its reply (HTTP/1.1
    // requires a server to honour "close"), so nothing is reused between requests.
    request.setRawHeader("Connection", "close");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);

    QNetworkReply* reply =
        verb == "GET" ? m_manager->get(request) : m_manager->sendCustomRequest(request, verb, body);
    QPointer<QNetworkReply> guard(reply);
    bool timedOut = false;
    bool tooLarge = false;

    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
    connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(timeout);
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [&tooLarge, reply, maxBody](qint64 received, qint64) {
                if (received > maxBody && !tooLarge) {
                    tooLarge = true;
                    reply->abort();
                }
            });

    co_await qCoro(reply).waitForFinished();
    deadline.stop();

    if (!guard)
        co_return failure(HttpFailure{HttpError::other, QStringLiteral("Request cancelled")});
    reply->disconnect();
    reply->deleteLater();
    if (timedOut)
        co_return failure(
            HttpFailure{HttpError::timeout, QStringLiteral("Timed out after %1 ms").arg(timeout.count())});
    if (tooLarge)
        co_return failure(
            HttpFailure{HttpError::tooLarge, QStringLiteral("Reply larger than %1 bytes").arg(maxBody)});
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusAttr.isValid()) {
        // A reply with any HTTP status is a reply; 4xx/5xx are not transport errors here.
        co_return HttpReply{statusAttr.toInt(), reply->readAll(), reply->rawHeader("Content-Type")};
    }
    co_return failure(HttpFailure{classify(reply->error()), reply->errorString()});
}
