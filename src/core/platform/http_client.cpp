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

QCoro::Task<HttpResult> HttpClient::get(QUrl url, std::chrono::milliseconds timeout, qint64 maxBody) {
    return send("GET", std::move(url), {}, {}, timeout, maxBody);
}

QCoro::Task<HttpResult> HttpClient::post(QUrl url, QByteArray body, QByteArray contentType,
                                         std::chrono::milliseconds timeout, qint64 maxBody) {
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

QCoro::Task<HttpResult> HttpClient::send(QByteArray verb, QUrl url, QByteArray body, QByteArray contentType,
                                         std::chrono::milliseconds timeout, qint64 maxBody) {
    HttpResult result;
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        result.error = HttpError::other;
        result.errorText =
            QStringLiteral("Invalid address: %1")
                .arg(url.errorString().isEmpty() ? QStringLiteral("no host") : url.errorString());
        co_return result;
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

    if (!guard) {
        result.error = HttpError::other;
        result.errorText = QStringLiteral("Request cancelled");
        co_return result;
    }
    reply->disconnect();
    reply->deleteLater();
    if (timedOut) {
        result.error = HttpError::timeout;
        result.errorText = QStringLiteral("Timed out after %1 ms").arg(timeout.count());
        co_return result;
    }
    if (tooLarge) {
        result.error = HttpError::tooLarge;
        result.errorText = QStringLiteral("Reply larger than %1 bytes").arg(maxBody);
        co_return result;
    }
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusAttr.isValid()) {
        // A reply with any HTTP status is a reply; 4xx/5xx are not transport errors here.
        result.status = statusAttr.toInt();
        result.body = reply->readAll();
        result.contentType = reply->rawHeader("Content-Type");
        co_return result;
    }
    result.error = classify(reply->error());
    result.errorText = reply->errorString();
    co_return result;
}
