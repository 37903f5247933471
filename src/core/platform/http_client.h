#pragma once

#include "core/platform/result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;
class QNetworkRequest;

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
// ("Connection: close"), is limited as a whole by its time limit (not by inactivity) and by a
// cap on the body size, and never follows redirects.
class HttpClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpClient)
public:
    static constexpr qint64 kDefaultMaxBody = 4 * 1024 * 1024;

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
    QNetworkAccessManager* m_manager;
};
