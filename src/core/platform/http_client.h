#pragma once

#include "core/platform/result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>

// Why a request brought no reply.
enum class HttpError {
    timeout,  // the whole-request time limit passed first
    socket,   // connection refused/reset, host not found, network unreachable
    tooLarge, // the body passed the size cap
    other,    // invalid address, TLS, protocol and every other failure
};

// A reply with any HTTP status: 4xx and 5xx are replies too, not failures.
struct HttpReply {
    int status = 0;
    QByteArray body;        // body bytes as received (up to the cap)
    QByteArray contentType; // the Content-Type header, raw
};

struct HttpFailure {
    HttpError kind = HttpError::other;
    QString text; // human-readable reason, for a log line
};

// One HTTP client for the whole application. Every request runs on a connection of its own
// ("Connection: close"), is limited as a whole by its time limit (not by inactivity), by a cap
// on the body size and by a cap on the header section, and never follows redirects. The body is
// read as it arrives through a bounded socket buffer, so a server that sends without end costs
// no more than the cap; a reply cut short by the peer is a failure, never a reply. Failure texts
// never repeat the request address (it may carry the server's access token).
//
// Written on QTcpSocket/QSslSocket rather than QNetworkAccessManager: Qt's client (6.4) buffers
// a header section without limit and reports a body cut before its Content-Length or before its
// last chunk as complete. HttpResponseParser does the framing.
class HttpClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpClient)
public:
    static constexpr qint64 kDefaultMaxBody = 4 * 1024 * 1024;
    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    QCoro::Task<Result<HttpReply, HttpFailure>> get(QUrl url, std::chrono::milliseconds timeout,
                                                    qint64 maxBody = kDefaultMaxBody);
    QCoro::Task<Result<HttpReply, HttpFailure>> post(QUrl url, QByteArray body, QByteArray contentType,
                                                     std::chrono::milliseconds timeout,
                                                     qint64 maxBody = kDefaultMaxBody);

private:
    QCoro::Task<Result<HttpReply, HttpFailure>> send(QByteArray verb, QUrl url, QByteArray body,
                                                     QByteArray contentType,
                                                     std::chrono::milliseconds timeout, qint64 maxBody);

    QList<QPointer<QObject>> m_running; // requests under way
};
