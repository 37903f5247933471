#include "core/platform/http_client.h"

#include "core/platform/http_response_parser.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {
// How much the socket holds before it stops reading from the connection, and how much is taken
// from it at a time: a fast sender is slowed to the pace the parser takes bytes at.
constexpr qint64 kSocketBuffer = 256 * 1024;
constexpr qint64 kReadPiece = 64 * 1024;

HttpError classify(QAbstractSocket::SocketError e) {
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::TemporaryError:
        return HttpError::socket;
    default:
        return HttpError::other;
    }
}

// The request target: path and query as they go on the wire.
QByteArray requestTarget(const QUrl& url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

QByteArray hostHeader(const QUrl& url, quint16 defaultPort) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']'; // an IPv6 address
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}

// One request on one connection: connects (with TLS for https), writes the request, feeds what
// arrives to the parser and ends with a reply or a failure, at the latest when the deadline
// passes. finished() is emitted once.
class HttpExchange final : public QObject {
    Q_OBJECT
public:
    HttpExchange(QByteArray request, bool tls, std::chrono::milliseconds timeout, qint64 maxBody)
        : m_request(std::move(request)), m_tls(tls), m_timeout(timeout),
          m_parser(maxBody, HttpClient::kMaxHeaderBytes) {
        if (tls)
            m_socket = std::make_unique<QSslSocket>();
        else
            m_socket = std::make_unique<QTcpSocket>();
        m_socket->setReadBufferSize(kSocketBuffer);
        m_deadline.setSingleShot(true);
        m_deadline.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            finishWith(failure(HttpFailure{HttpError::timeout,
                                           QStringLiteral("Timed out after %1 ms").arg(m_timeout.count())}));
        });
        connect(m_socket.get(), &QAbstractSocket::readyRead, this, &HttpExchange::readAvailable);
        connect(m_socket.get(), &QAbstractSocket::disconnected, this, &HttpExchange::onClosed);
        connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, &HttpExchange::onError);
        if (auto* ssl = qobject_cast<QSslSocket*>(m_socket.get()))
            connect(ssl, &QSslSocket::encrypted, this, &HttpExchange::writeRequest);
        else
            connect(m_socket.get(), &QAbstractSocket::connected, this, &HttpExchange::writeRequest);
    }

    void start(const QString& host, quint16 port) {
        m_deadline.start(m_timeout);
        if (auto* ssl = qobject_cast<QSslSocket*>(m_socket.get()))
            ssl->connectToHostEncrypted(host, port);
        else
            m_socket->connectToHost(host, port);
    }

    bool isFinished() const { return m_result.has_value(); }
    // Ends the request now as cancelled (the client is going away).
    void cancel() { finishWith(failure(HttpFailure{HttpError::other, QStringLiteral("Request cancelled")})); }
    Result<HttpReply, HttpFailure> result() const { return *m_result; }

Q_SIGNALS:
    void finished();

private:
    void writeRequest() { m_socket->write(m_request); }

    void readAvailable() {
        while (!isFinished() && m_socket->bytesAvailable() > 0) {
            const QByteArray piece = m_socket->read(kReadPiece);
            if (piece.isEmpty())
                break;
            if (m_parser.feed(piece) != HttpResponseParser::State::needMore)
                finishFromParser();
        }
    }

    void onClosed() {
        readAvailable();
        if (!isFinished()) {
            m_parser.finish();
            finishFromParser();
        }
    }

    void onError(QAbstractSocket::SocketError error) {
        if (isFinished())
            return;
        // The peer closing the connection is how a reply without a length ends: the parser
        // decides whether what came before was whole.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onClosed();
            return;
        }
        QString text = m_socket->errorString();
        if (m_tls && error == QAbstractSocket::SslHandshakeFailedError)
            text = QStringLiteral("TLS handshake failed: %1").arg(text);
        finishWith(failure(HttpFailure{classify(error), text}));
    }

    void finishFromParser() {
        switch (m_parser.state()) {
        case HttpResponseParser::State::needMore:
            return;
        case HttpResponseParser::State::complete:
            finishWith(HttpReply{m_parser.status(), m_parser.body(), m_parser.contentType()});
            return;
        case HttpResponseParser::State::failed:
            break;
        }
        HttpError kind = HttpError::other;
        switch (m_parser.error()) {
        case HttpResponseParser::Error::headerTooLarge:
        case HttpResponseParser::Error::bodyTooLarge:
            kind = HttpError::tooLarge;
            break;
        case HttpResponseParser::Error::incomplete:
            kind = HttpError::socket;
            break;
        case HttpResponseParser::Error::none:
        case HttpResponseParser::Error::malformed:
            kind = HttpError::other;
            break;
        }
        finishWith(failure(HttpFailure{kind, m_parser.errorText()}));
    }

    void finishWith(Result<HttpReply, HttpFailure> result) {
        if (isFinished())
            return;
        m_result = std::move(result);
        m_deadline.stop();
        m_socket->disconnect(this);
        m_socket->abort();
        Q_EMIT finished();
    }

    QByteArray m_request;
    bool m_tls;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QTcpSocket> m_socket;
    QTimer m_deadline;
    HttpResponseParser m_parser;
    std::optional<Result<HttpReply, HttpFailure>> m_result;
};
} // namespace

HttpClient::HttpClient(QObject* parent) : QObject(parent) {}

HttpClient::~HttpClient() {
    // Requests still under way end as cancelled; their callers resume after this and must not
    // take the services that owned this client for alive.
    const QList<QPointer<QObject>> running = m_running;
    for (const QPointer<QObject>& exchange : running)
        if (auto* e = static_cast<HttpExchange*>(exchange.data()))
            e->cancel();
}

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

QCoro::Task<Result<HttpReply, HttpFailure>> HttpClient::send(QByteArray verb, QUrl url, QByteArray body,
                                                             QByteArray contentType,
                                                             std::chrono::milliseconds timeout,
                                                             qint64 maxBody) {
    // QUrl's own error texts quote the whole address, token and all: say what is wrong instead.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid()) {
        // "Invalid port or port number out of range; source was \"http://...\"; port = ..."
        const QString reason = url.errorString().section(QStringLiteral("; source was"), 0, 0).trimmed();
        co_return failure(HttpFailure{HttpError::other,
                                      QStringLiteral("Invalid address: %1")
                                          .arg(reason.isEmpty() ? QStringLiteral("unreadable") : reason)});
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        co_return failure(
            HttpFailure{HttpError::other, QStringLiteral("Invalid address: not http or https")});
    if (url.host().isEmpty())
        co_return failure(HttpFailure{HttpError::other, QStringLiteral("Invalid address: no host")});
    const bool tls = scheme == QLatin1String("https");
    if (tls && !QSslSocket::supportsSsl())
        co_return failure(HttpFailure{HttpError::other, QStringLiteral("TLS is not available")});
    const quint16 defaultPort = tls ? 443 : 80;

    QByteArray request = verb + ' ' + requestTarget(url) +
                         " HTTP/1.1\r\nHost: " + hostHeader(url, defaultPort) +
                         "\r\nConnection: close\r\nAccept: */*\r\nUser-Agent: Zelvion-BMS-Monitor\r\n";
    if (!contentType.isEmpty())
        request += "Content-Type: " + contentType + "\r\n";
    if (verb != "GET")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;

    // Owned by this coroutine, so that it outlives its own finished() signal; the client keeps a
    // weak reference to cancel it.
    auto exchange = std::make_unique<HttpExchange>(std::move(request), tls, timeout, maxBody);
    QPointer<HttpClient> self(this);
    m_running.removeAll(QPointer<QObject>());
    m_running.append(exchange.get());
    exchange->start(url.host(), quint16(url.port(defaultPort)));
    if (!exchange->isFinished())
        co_await qCoro(exchange.get(), &HttpExchange::finished);
    if (!self) // the client went while the reply was on its way to this caller
        co_return failure(HttpFailure{HttpError::other, QStringLiteral("Request cancelled")});
    m_running.removeAll(exchange.get());
    co_return exchange->result();
}

#include "http_client.moc"
