#pragma once

#include "core/platform/result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

// Why a request brought no reply.
enum class HttpError {
    timeout,  // the whole-request time limit passed first
    socket,   // connection refused/reset/cut short, host not found, network unreachable
    tooLarge, // the body or the header section passed its cap
    other,    // invalid address, TLS, malformed reply, cancelled and every other failure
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

// One HTTP client for the whole application, on libcurl's multi interface driven by the Qt
// event loop (socket notifiers and one timer; no thread of its own, no blocking call). libcurl
// is loaded by the first request, or once the window's first frame is drawn
// (core/platform/curl_library.h); a request where it cannot be loaded fails with the reason.
//
// Every request runs on a connection of its own that is closed after the reply
// ("Connection: close": a module has few sockets), but TLS sessions are kept per host and
// resumed, so a repeated https request skips the full handshake. A request is limited as a
// whole by its time limit (not by inactivity), by a cap on the body and by a cap on the header
// section; redirects are not followed. A reply cut short by the peer is a failure, never a
// reply. Failure texts never repeat the request address (it may carry the server's access
// token).
//
// The desktop's proxy variables (http_proxy, https_proxy, all_proxy, no_proxy) are honoured as
// libcurl reads them; loopback addresses are never proxied. Certificates are checked against
// the system's authorities, or against the PEM file SSL_CERT_FILE names, as OpenSSL programs
// do; the authorities are read once, not for every connection.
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

    // Trust the authorities in this PEM file instead of the system's (a test's own server).
    void setCaBundle(const QString& pemFile);

    struct Driver;

private:
    QCoro::Task<Result<HttpReply, HttpFailure>> send(QByteArray verb, QUrl url, QByteArray body,
                                                     QByteArray contentType,
                                                     std::chrono::milliseconds timeout, qint64 maxBody);

    std::unique_ptr<Driver> m_driver; // made by the first request
    QByteArray m_caBundle;
};
