#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;
class QNetworkRequest;

enum class HttpError {
    none,
    timeout,  // the whole-request time limit passed first
    socket,   // connection refused/reset, host not found, network unreachable
    tooLarge, // the body passed the size cap
    other,    // TLS, protocol and every other failure
};

// Outcome of one request, as a value.
struct HttpResult {
    int status = 0;         // HTTP status, 0 when no reply arrived
    QByteArray body;        // body bytes as received (up to the cap)
    QByteArray contentType; // the Content-Type header, raw
    HttpError error = HttpError::none;
    QString errorText; // human-readable reason when error != none

    bool replied() const { return error == HttpError::none; }
};

// One HTTP client for the whole application. Every request runs on a connection of its own
// ("Connection: close"), is limited as a whole by its time limit (not by inactivity) and by a
// cap on the body size, and never follows redirects.
class HttpClient : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxBody = 4 * 1024 * 1024;

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    QCoro::Task<HttpResult> get(QUrl url, std::chrono::milliseconds timeout,
                                qint64 maxBody = kDefaultMaxBody);
    QCoro::Task<HttpResult> post(QUrl url, QByteArray body, QByteArray contentType,
                                 std::chrono::milliseconds timeout, qint64 maxBody = kDefaultMaxBody);

private:
    QCoro::Task<HttpResult> send(QByteArray verb, QUrl url, QByteArray body, QByteArray contentType,
                                 std::chrono::milliseconds timeout, qint64 maxBody);
    QNetworkAccessManager* m_manager;
};
