/*
 * Accepts TCP connections and gives each one an object that feeds incoming bytes to a
 * RequestParser, calls the handler once with the result, and acts on the plan it returns. The
 * handler also gets requests the parser rejected, so it is the one to answer them. Everything is
 * driven by socket and timer signals, and a single timer per connection changes its meaning with
 * the phase. The listener owns its connections, which use its handler through a pointer and delete
 * themselves when done.
 */
#include "sim/http_listener.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace zsim {

namespace {

// One accepted connection: reads one request, carries out the plan, then goes away.
class HttpConnection : public QObject {
public:
    HttpConnection(QTcpSocket* socket, qint64 maxBody, HttpListener::Handler* handler, QObject* parent)
        : QObject(parent), m_socket(socket), m_parser(HttpListener::kMaxHeadBytes, maxBody),
          m_handler(handler) {
        // The socket now belongs to the connection instead of the server, so deleting the
        // connection also closes it.
        m_socket->setParent(this);
        m_parser.request().localAddress = socket->localAddress();
        m_parser.request().localPort = socket->localPort();
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        // Errors that leave the socket connected are ignored here; the timer still bounds those
        // phases that have a limit.
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                finish();
        });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { onTimer(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64) { onBytesWritten(); });
        m_timer.start(HttpListener::kRequestTimeLimitMs);
        // Bytes that came in before readyRead was connected raise no new signal by themselves, so
        // they are read here.
        if (m_socket->bytesAvailable() > 0)
            onReadyRead();
    }

private:
    // Starts in reading; dispatch() moves on to waiting (a delayed reply), hanging or writing, and
    // writing turns into lingering once the reply has left the send buffer.
    enum class Phase { reading, waiting, hanging, writing, lingering };

    void onReadyRead() {
        const QByteArray bytes = m_socket->readAll();
        if (m_phase != Phase::reading)
            return; // bytes after the request (or during a hang) are discarded
        // A rejected request is dispatched just like a complete one.
        if (m_parser.feed(bytes) != RequestParser::Status::needMore)
            dispatch();
    }

    // Each branch leaves Phase::reading, so later bytes cannot call the handler again. Stopping
    // the timer first also lifts the request time limit, which would otherwise end a hang after 30
    // s.
    void dispatch() {
        m_timer.stop();
        const ReplyPlan plan = (*m_handler)(m_parser.request());
        switch (plan.action) {
        case ReplyPlan::Action::drop:
            m_phase = Phase::writing;
            m_socket->abort();
            finish();
            return;
        case ReplyPlan::Action::hang:
            m_phase = Phase::hanging; // open until the client gives up or the listener closes
            return;
        case ReplyPlan::Action::reply:
            // The reply is fixed now, before any delay: a late answer shows the state at the time
            // of the request.
            m_pending = plan.reply.serialize();
            if (plan.delayMs > 0) {
                m_phase = Phase::waiting;
                m_timer.start(plan.delayMs);
            } else {
                writeReply();
            }
            return;
        }
    }

    void onTimer() {
        if (m_phase == Phase::waiting) {
            writeReply();
        } else if (m_phase == Phase::reading || m_phase == Phase::lingering || m_phase == Phase::writing) {
            m_socket->abort(); // the client never completed its request, or never closed
            finish();
        }
    }

    void writeReply() {
        // Set before writing, because flush() can emit bytesWritten and so enter onBytesWritten()
        // at once.
        m_phase = Phase::writing;
        m_socket->write(m_pending);
        m_pending.clear();
        // This one limit of 2 s covers both sending the reply and waiting for the client to close;
        // it is not restarted in between.
        m_timer.start(HttpListener::kLingerMs);
        m_socket->flush();
        onBytesWritten();
    }

    // Once the reply is out, close our sending side only and read on until the client closes:
    // a client still sending a body we refused then gets the reply and an orderly end instead
    // of a reset that could discard the reply before it reads it.
    void onBytesWritten() {
        // The phase test lets only one call through after the buffer empties, though both the
        // signal and writeReply() call this.
        if (m_phase != Phase::writing || m_socket->bytesToWrite() > 0)
            return;
        m_phase = Phase::lingering;
#ifdef Q_OS_UNIX
        // shutdown() works on the descriptor and bypasses Qt's write buffer, which is why the
        // buffer has to be empty first.
        if (m_socket->socketDescriptor() >= 0 &&
            ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR) == 0)
            return;
#endif
        // Used where there is no half-close, or where it failed.
        m_socket->disconnectFromHost();
    }

    // An abort can reach this through the disconnected signal and again from the caller; only the
    // first call counts. Deletion is deferred because the socket may still be emitting the signal
    // that led here.
    void finish() {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        deleteLater();
    }

    QTcpSocket* m_socket;
    RequestParser m_parser;
    HttpListener::Handler* m_handler;
    QTimer m_timer;
    QByteArray m_pending;
    Phase m_phase = Phase::reading;
    bool m_finished = false;
};

} // namespace

HttpListener::HttpListener(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {}

HttpListener::~HttpListener() {
    // Must happen here, while m_handler still exists: QObject would delete the remaining
    // connections only after the members are gone.
    close();
}

tl::expected<void, QString> HttpListener::listen(const QHostAddress& address, quint16 port) {
    // Listening again drops the old server and its open connections, even if the new address then
    // fails.
    close();
    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(kMaxConnections);
    connect(m_server, &QTcpServer::newConnection, this, &HttpListener::onNewConnection);
    if (!m_server->listen(address, port)) {
        QString error = QStringLiteral("cannot listen on %1:%2: %3")
                            .arg(address.toString())
                            .arg(port)
                            .arg(m_server->errorString());
        // The hint is for a refused fixed port such as 80; port 0 lets the system choose and never
        // gets it.
        if (port != 0 && port < 1024 && m_server->serverError() == QAbstractSocket::SocketAccessError)
            error += QStringLiteral(" (ports below 1024 need root)");
        delete m_server;
        m_server = nullptr;
        return tl::make_unexpected(error);
    }
    return {};
}

void HttpListener::close() {
    // The server goes first, so the children left below are connections. Only direct children are
    // listed, since each connection deletes its own socket.
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    const auto connections = findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly);
    for (QObject* child : connections)
        delete child; // deleting a connection closes its socket
}

QHostAddress HttpListener::address() const {
    return m_server ? m_server->serverAddress() : QHostAddress();
}

quint16 HttpListener::port() const {
    return m_server ? m_server->serverPort() : 0;
}

bool HttpListener::isListening() const {
    return m_server && m_server->isListening();
}

// A finished connection still counts until its deferred deletion has run.
int HttpListener::openConnections() const {
    int n = 0;
    for (QObject* child : children())
        if (child != m_server && !child->inherits("QTcpServer"))
            ++n;
    return n;
}

void HttpListener::onNewConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        // With 256 connections open, the next one is cut off without a reply. The new socket is
        // still the server's child here and is not counted.
        if (openConnections() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The body limit is copied, so a later setMaxBodyBytes() affects new connections only.
        new HttpConnection(socket, m_maxBody, &m_handler, this);
    }
}

} // namespace zsim
