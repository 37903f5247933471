#include "core/platform/http_client.h"

#include "core/platform/curl_library.h"
#include "core/platform/http_reply_head.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrlQuery>
#include <optional>

namespace {
// Hosts that are never reached through a proxy, whatever no_proxy says: this machine.
constexpr const char* kLoopback = "localhost,127.0.0.0/8,::1";

// The hosts libcurl reaches directly: the user's no_proxy (read the way libcurl reads it) and
// loopback. Setting CURLOPT_NOPROXY replaces the variable, so both go in.
QByteArray noProxyList() {
    QByteArray user = qgetenv("no_proxy");
    if (user.isEmpty())
        user = qgetenv("NO_PROXY");
    user = user.trimmed();
    if (user == "*")
        return user;
    return user.isEmpty() ? QByteArray(kLoopback) : user + ',' + kLoopback;
}

// libcurl's texts may quote the address (and with it the access token): every form of the
// address and every query value goes before the text is shown anywhere.
QString masked(QString text, const QUrl& url) {
    const QString forms[] = {url.toString(QUrl::FullyEncoded), url.toString(), url.query(QUrl::FullyEncoded),
                             url.query(QUrl::FullyDecoded)};
    for (const QString& form : forms)
        if (!form.isEmpty())
            text.replace(form, QStringLiteral("…"));
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        if (!item.second.isEmpty())
            text.replace(item.second, QStringLiteral("…"));
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyEncoded))
        if (!item.second.isEmpty())
            text.replace(item.second, QStringLiteral("…"));
    return text;
}

Result<HttpReply, HttpFailure> cancelled() {
    return failure(HttpFailure{HttpError::other, QStringLiteral("Request cancelled")});
}
} // namespace

// One request: its easy handle, what has arrived, and how it ended. finished() is emitted once,
// from the event loop, after the result is set.
class HttpExchange final : public QObject {
    Q_OBJECT
public:
    enum class Abort { none, bodyTooLarge, headerTooLarge, malformed };

    HttpExchange(QUrl url, std::chrono::milliseconds timeout, qint64 maxBody)
        : m_url(std::move(url)), m_timeout(timeout), m_maxBody(maxBody), m_head(HttpClient::kMaxHeaderBytes) {
    }
    ~HttpExchange() override { release(); }

    bool isFinished() const { return m_result.has_value(); }
    Result<HttpReply, HttpFailure> result() const { return *m_result; }

    CURL* easy = nullptr;
    CURLM* multi = nullptr; // while the handle is in the multi handle
    curl_slist* headers = nullptr;
    QByteArray postBody;
    char errorText[CURL_ERROR_SIZE] = {};

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* e = static_cast<HttpExchange*>(self);
        const size_t n = size * count;
        switch (e->m_head.take(QByteArrayView(data, qsizetype(n)))) {
        case HttpReplyHead::Verdict::ok:
            return n;
        case HttpReplyHead::Verdict::tooLarge:
            e->m_abort = Abort::headerTooLarge;
            return 0;
        case HttpReplyHead::Verdict::malformed:
            e->m_abort = Abort::malformed;
            return 0;
        }
        return 0;
    }

    // The body is counted as it arrives: CURLOPT_MAXFILESIZE stops only a body whose length is
    // announced, so one framed by chunks or by the end of the connection is stopped here.
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* e = static_cast<HttpExchange*>(self);
        const size_t n = size * count;
        if (e->m_body.size() + qint64(n) > e->m_maxBody) {
            e->m_abort = Abort::bodyTooLarge;
            return 0;
        }
        e->m_body.append(data, qsizetype(n));
        return n;
    }

    // libcurl is done with the transfer.
    void complete(CURLcode code) {
        if (isFinished())
            return;
        if (code == CURLE_OK && m_abort == Abort::none && m_head.isComplete()) {
            m_result = HttpReply{m_head.status(), std::move(m_body), m_head.contentType()};
        } else {
            m_result = failure(describe(code));
            m_body.clear();
        }
        release();
        // From the event loop: the caller resumes outside libcurl's and the driver's frames.
        QMetaObject::invokeMethod(this, &HttpExchange::finished, Qt::QueuedConnection);
    }

    // The client is going: ends the request now as cancelled.
    void cancel() {
        if (isFinished())
            return;
        m_result = cancelled();
        release();
        Q_EMIT finished();
    }

    void release() {
        const CurlLibrary& curl = CurlLibrary::instance();
        if (multi)
            curl.multi_remove_handle(multi, easy);
        multi = nullptr;
        if (easy)
            curl.easy_cleanup(easy);
        easy = nullptr;
        if (headers)
            curl.slist_free_all(headers);
        headers = nullptr;
    }

Q_SIGNALS:
    void finished();

private:
    HttpFailure describe(CURLcode code) const {
        const CurlLibrary& curl = CurlLibrary::instance();
        const QString reason =
            masked(QString::fromUtf8(errorText[0] ? errorText : curl.easy_strerror(code)).trimmed(), m_url);
        switch (m_abort) {
        case Abort::bodyTooLarge:
            return {HttpError::tooLarge, QStringLiteral("Reply larger than %1 bytes").arg(m_maxBody)};
        case Abort::headerTooLarge:
            return headerTooLarge();
        case Abort::malformed:
            return malformed();
        case Abort::none:
            break;
        }
        switch (code) {
        case CURLE_OK: // ended without a final head
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            return {HttpError::socket, QStringLiteral("Connection closed before the reply was complete")};
        case CURLE_OPERATION_TIMEDOUT:
            return {HttpError::timeout, QStringLiteral("Timed out after %1 ms").arg(m_timeout.count())};
        case CURLE_FILESIZE_EXCEEDED:
            return {HttpError::tooLarge, QStringLiteral("Reply larger than %1 bytes").arg(m_maxBody)};
        case CURLE_OUT_OF_MEMORY:
            // libcurl refuses a single header line of 100 KiB and more this way.
            if (!m_head.isComplete())
                return headerTooLarge();
            return {HttpError::other, reason};
        case CURLE_RECV_ERROR:
            // A broken chunk size or chunk end is reported as a receive error too.
            if (reason.contains(QLatin1String("chunked-encoding")))
                return malformed();
            return {HttpError::socket, reason};
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_INTERFACE_FAILED:
            return {HttpError::socket, reason};
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL: // a reply that is not HTTP/1.x
        case CURLE_BAD_CONTENT_ENCODING:
            return malformed();
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
            return {HttpError::other, QStringLiteral("TLS handshake failed: %1").arg(reason)};
        default:
            return {HttpError::other, reason};
        }
    }

    static HttpFailure headerTooLarge() {
        return {HttpError::tooLarge,
                QStringLiteral("Reply header larger than %1 bytes").arg(HttpClient::kMaxHeaderBytes)};
    }
    static HttpFailure malformed() { return {HttpError::other, QStringLiteral("Malformed HTTP reply")}; }

    QUrl m_url;
    std::chrono::milliseconds m_timeout;
    qint64 m_maxBody;
    HttpReplyHead m_head;
    QByteArray m_body;
    Abort m_abort = Abort::none;
    std::optional<Result<HttpReply, HttpFailure>> m_result;
};

// The multi handle on the Qt event loop: libcurl says which sockets to watch for what and when
// to call it back; notifiers and one timer do so.
struct HttpClient::Driver {
    // Made by the first request, once the library is loaded.
    explicit Driver(const CurlLibrary& library) : curl(library) {
        multi = curl.multi_init();
        share = curl.share_init();
        // TLS sessions and resolved names are kept across requests (the connections are not).
        curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl.multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Driver::onSocket);
        curl.multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl.multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Driver::onTimer);
        curl.multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~Driver() {
        // Requests still under way end as cancelled; their callers resume after this and must not
        // take the services that owned the client for alive.
        const QList<QPointer<HttpExchange>> running = this->running;
        for (const QPointer<HttpExchange>& e : running)
            if (e)
                e->cancel();
        timer.stop();
        for (Watch& w : watches)
            w.drop();
        curl.multi_cleanup(multi);
        curl.share_cleanup(share);
    }

    // The notifiers of one socket.
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        void drop() {
            for (QSocketNotifier* n : {read, write})
                if (n) {
                    n->setEnabled(false); // before the descriptor's number is used again
                    n->deleteLater();     // it may be the sender whose signal is running
                }
            read = write = nullptr;
        }
    };

    static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
        auto* d = static_cast<Driver*>(self);
        if (what == CURL_POLL_REMOVE) {
            if (auto it = d->watches.find(socket); it != d->watches.end()) {
                it->drop();
                d->watches.erase(it);
            }
            return 0;
        }
        Watch& w = d->watches[socket];
        const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        d->watch(w.read, socket, QSocketNotifier::Read, wantRead);
        d->watch(w.write, socket, QSocketNotifier::Write, wantWrite);
        return 0;
    }

    void watch(QSocketNotifier*& notifier, curl_socket_t socket, QSocketNotifier::Type type, bool wanted) {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(socket, type, &notifiers);
            const int event = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                             [this, socket, event] { act(socket, event); });
        }
        notifier->setEnabled(true);
    }

    static int onTimer(CURLM*, long ms, void* self) {
        auto* d = static_cast<Driver*>(self);
        if (ms < 0)
            d->timer.stop();
        else
            d->timer.start(int(ms)); // 0: as soon as the loop runs, not from inside libcurl
        return 0;
    }

    void act(curl_socket_t socket, int event) {
        int stillRunning = 0;
        curl.multi_socket_action(multi, socket, event, &stillRunning);
        int queued = 0;
        while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            HttpExchange* exchange = nullptr;
            curl.easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &exchange);
            const CURLcode code = message->data.result;
            if (exchange) {
                running.removeAll(exchange);
                exchange->complete(code); // releases the handle: message is not read after this
            }
        }
    }

    const CurlLibrary& curl;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    // Owns every notifier, those a socket's removal left to deleteLater too: whatever the event
    // loop has not deleted yet goes with the driver.
    QObject notifiers;
    QTimer timer;
    QHash<curl_socket_t, Watch> watches;
    QList<QPointer<HttpExchange>> running;
};

// Nothing of libcurl is touched until the first request, which loads it, or waits without
// holding up the event loop while the window holds the load back for its first frame.
HttpClient::HttpClient(QObject* parent) : QObject(parent) {}

HttpClient::~HttpClient() = default;

void HttpClient::setCaBundle(const QString& pemFile) {
    m_caBundle = QFile::encodeName(pemFile);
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

    QPointer<HttpClient> self(this);
    if (QFuture<void> loading = CurlLibrary::whenLoaded(); !loading.isFinished()) {
        co_await loading; // the first requests of the window, until its first frame is drawn
        if (!self)
            co_return cancelled();
    }
    const CurlLibrary& curl = CurlLibrary::instance();
    if (!curl.isLoaded())
        co_return failure(HttpFailure{HttpError::other, curl.error});
    if (!m_driver)
        m_driver = std::make_unique<Driver>(curl);

    // Owned by this coroutine, so that it outlives its own finished() signal; the driver keeps a
    // weak reference to end it and to cancel it.
    auto exchange = std::make_unique<HttpExchange>(url, timeout, maxBody);
    CURL* easy = curl.easy_init();
    exchange->easy = easy;
    const QByteArray address = url.toString(QUrl::FullyEncoded).toUtf8();
    curl.easy_setopt(easy, CURLOPT_URL, address.constData());
    curl.easy_setopt(easy, CURLOPT_PRIVATE, exchange.get());
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange->errorText);
    curl.easy_setopt(easy, CURLOPT_SHARE, m_driver->share);
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A connection of its own, closed after the reply.
    curl.easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl.easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max<qint64>(1, timeout.count())));
    curl.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBody));
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpExchange::onHeader);
    curl.easy_setopt(easy, CURLOPT_HEADERDATA, exchange.get());
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpExchange::onBody);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, exchange.get());
    curl.easy_setopt(easy, CURLOPT_USERAGENT, "Zelvion-BMS-Monitor");
    const QByteArray noProxy = noProxyList();
    curl.easy_setopt(easy, CURLOPT_NOPROXY, noProxy.constData());
    curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L); // a proxy's answer is not the reply's head
    // Authorities from one file only: Debian's libcurl also names the folder /etc/ssl/certs, and
    // a store read from a file alone is kept in the multi handle instead of being read again,
    // all 140-odd certificates (some 30 ms), for every connection.
    curl.easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl.easy_setopt(easy, CURLOPT_SSL_ENABLE_ALPN, 0L);
    const QByteArray caFile = !m_caBundle.isEmpty() ? m_caBundle : qgetenv("SSL_CERT_FILE");
    if (!caFile.isEmpty())
        curl.easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    exchange->headers = curl.slist_append(exchange->headers, "Connection: close");
    exchange->headers = curl.slist_append(exchange->headers, "Expect:"); // no 100-continue round trip
    if (!contentType.isEmpty())
        exchange->headers =
            curl.slist_append(exchange->headers, ("Content-Type: " + contentType).constData());
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, exchange->headers);
    if (verb == "POST") {
        exchange->postBody = std::move(body);
        curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(exchange->postBody.size()));
        curl.easy_setopt(easy, CURLOPT_POSTFIELDS, exchange->postBody.constData());
    }

    m_driver->running.removeAll(QPointer<HttpExchange>());
    m_driver->running.append(exchange.get());
    if (const CURLMcode added = curl.multi_add_handle(m_driver->multi, easy); added != CURLM_OK) {
        m_driver->running.removeAll(exchange.get());
        co_return failure(HttpFailure{HttpError::other, QString::fromUtf8(curl.multi_strerror(added))});
    }
    exchange->multi = m_driver->multi;
    if (!exchange->isFinished())
        co_await qCoro(exchange.get(), &HttpExchange::finished);
    if (!self) // the client went while the reply was on its way to this caller
        co_return cancelled();
    co_return exchange->result();
}

#include "http_client.moc"
