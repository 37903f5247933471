/*
 * Sends a firmware image to a module over a plain TCP socket and turns what happens into one
 * UploadOutcome. uploadFirmware() vets the image, then starts an UploadSession and waits for its
 * finished(). The session moves through its stages on socket signals: each flushed write triggers
 * the next chunk, and the module closing the connection ends the reply. One timer covers whichever
 * stage is running. Every ending passes through finish(), which keeps the first outcome.
 */
#include "core/maintenance/firmware_upload.h"

#include "core/maintenance/firmware.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace maintenance {

namespace {

// A module answers with a line or a short page; more than this is not a module's reply.
constexpr qsizetype kMaxReplyBytes = 64 * 1024;

// One upload as a small state machine on the socket's signals: connect, head, chunks, reply.
// finished() is emitted once, with outcome() set; the socket is closed by then.
class UploadSession final : public QObject {
    Q_OBJECT
public:
    UploadSession(QString host, qint64 port, QByteArray image, UploadProgress progress, UploadLimits limits)
        : m_host(std::move(host)), m_port(port), m_image(std::move(image)), m_progress(std::move(progress)),
          m_limits(limits) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &UploadSession::timedOut);
        connect(&m_socket, &QTcpSocket::connected, this, &UploadSession::connected);
        connect(&m_socket, &QTcpSocket::bytesWritten, this, &UploadSession::written);
        connect(&m_socket, &QTcpSocket::readyRead, this, &UploadSession::readReply);
        connect(&m_socket, &QTcpSocket::disconnected, this, &UploadSession::closedByModule);
        connect(&m_socket, &QTcpSocket::errorOccurred, this, &UploadSession::socketError);
    }
    ~UploadSession() override { m_socket.abort(); }

    void start() {
        if (m_port < 1 || m_port > 65535) {
            // QTcpSocket takes a 16-bit port: 70000 would silently become 4464.
            QTimer::singleShot(0, this, [this] {
                fail(QStringLiteral("Invalid port %1: a port is a number from 1 to 65535").arg(m_port));
            });
            return;
        }
        m_stage = Stage::connecting;
        m_timer.start(m_limits.connect);
        m_socket.connectToHost(m_host, static_cast<quint16>(m_port));
    }

    const UploadOutcome& outcome() const { return m_outcome; }

Q_SIGNALS:
    void finished();

private:
    enum class Stage { idle, connecting, head, body, reply, done };

    void connected() {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_stage = Stage::head;
        m_socket.write(uploadRequestHead(m_host, static_cast<int>(m_port), m_image.size()));
        m_timer.start(m_limits.flush);
    }

    void written(qint64) {
        // bytesWritten() can come several times for one write; the next step waits until the
        // socket's buffer is empty.
        if (m_socket.bytesToWrite() > 0 || (m_stage != Stage::head && m_stage != Stage::body))
            return;
        // The flush of the head skips this part and reports no progress. For a 4096-byte image the
        // four chunks report 47.5, 65, 82.5 and 100. The length is not zero here, because
        // uploadFirmware() has already refused an empty image.
        if (m_stage == Stage::body) {
            m_sent += m_chunk;
            const double percent = 30.0 + 70.0 * double(m_sent) / double(m_image.size());
            // Without a receiver the upload simply runs on. A false after the last chunk still
            // gives `stopped`, although every byte has left the socket's buffer by then.
            if (m_progress && !m_progress(percent))
                return finish({UploadOutcome::Kind::stopped, {}});
        }
        m_stage = Stage::body;
        if (m_sent >= m_image.size()) {
            // The stage changes before readReply(), which ignores calls in earlier stages. Bytes
            // that came early raise no new readyRead() by themselves, so they are fetched here;
            // likewise a connection already closed sends no further disconnected().
            m_stage = Stage::reply;
            m_timer.start(m_limits.reply);
            readReply();
            if (m_socket.state() == QAbstractSocket::UnconnectedState)
                closedByModule();
            return;
        }
        // A 2500-byte image goes out as 1024, 1024 and 452 bytes. The flush timer starts afresh
        // for each, so it limits one chunk and not the whole upload.
        m_chunk = std::min(kUploadChunkBytes, m_image.size() - m_sent);
        m_socket.write(m_image.constData() + m_sent, m_chunk);
        m_timer.start(m_limits.flush);
    }

    void readReply() {
        if (m_stage != Stage::reply)
            return; // a module answering early is read once the body is out
        // The reply timer is not restarted here, so a reply that trickles in cannot stretch the
        // limit.
        m_reply += m_socket.readAll();
        if (m_reply.size() > kMaxReplyBytes)
            fail(QStringLiteral("the module's reply is longer than %1 bytes").arg(kMaxReplyBytes));
    }

    void closedByModule() {
        if (m_stage != Stage::reply)
            return;
        // Takes the bytes still buffered. This can itself fail the upload by passing the size
        // limit, hence the stage test after it.
        readReply();
        if (m_stage == Stage::done)
            return;
        // The decoder does its work when the result is assigned to `text`, so hasError() tells
        // something only after that line.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(m_reply);
        if (utf8.hasError())
            return fail(QStringLiteral("the module's reply is not valid UTF-8"));
        // Success is the text "200 OK" anywhere in the reply, not just in its status line.
        // Otherwise the first line is shown; a module that closes without a word gives
        // `moduleRefused` with nothing after the colon.
        if (text.contains(QLatin1String("200 OK")))
            return finish({UploadOutcome::Kind::succeeded, QStringLiteral("Upgrade succeeded!")});
        const qsizetype lineFeed = text.indexOf(QLatin1Char('\n'));
        finish({UploadOutcome::Kind::moduleRefused,
                QStringLiteral("Module responded: ") + (lineFeed < 0 ? text : text.left(lineFeed))});
    }

    void socketError(QAbstractSocket::SocketError error) {
        if (m_stage == Stage::reply && error == QAbstractSocket::RemoteHostClosedError)
            return; // the end of the reply: disconnected() follows
        if (m_stage == Stage::done)
            return;
        fail(m_socket.errorString());
    }

    void timedOut() {
        switch (m_stage) {
        case Stage::connecting:
            return fail(QStringLiteral("no connection within %1 s").arg(m_limits.connect.count() / 1000.0));
        case Stage::reply:
            return fail(QStringLiteral("the module did not finish its reply within %1 s")
                            .arg(m_limits.reply.count() / 1000.0));
        default:
            return fail(QStringLiteral("the module stopped taking data for %1 s")
                            .arg(m_limits.flush.count() / 1000.0));
        }
    }

    void fail(const QString& error) {
        finish({UploadOutcome::Kind::connectionError, QStringLiteral("Connection error: ") + error});
    }

    void finish(UploadOutcome outcome) {
        if (m_stage == Stage::done)
            return;
        // Set before abort(), which can emit disconnected() at once: closedByModule() then sees
        // `done` and returns.
        m_stage = Stage::done;
        m_timer.stop();
        m_socket.abort(); // closed at once in both directions
        m_outcome = std::move(outcome);
        // Queued: the awaiting coroutine deletes this session when it resumes.
        QMetaObject::invokeMethod(this, &UploadSession::finished, Qt::QueuedConnection);
    }

    QString m_host;
    qint64 m_port;
    QByteArray m_image;
    UploadProgress m_progress;
    UploadLimits m_limits;
    QTcpSocket m_socket;
    QTimer m_timer;
    Stage m_stage = Stage::idle;
    qsizetype m_sent = 0;
    qsizetype m_chunk = 0;
    QByteArray m_reply;
    UploadOutcome m_outcome;
};

} // namespace

QByteArray uploadRequestHead(const QString& host, int port, qsizetype length) {
    // "Connection: close" asks the module to end its reply by closing, the event on which
    // closedByModule() evaluates it.
    return QStringLiteral("POST /ota HTTP/1.1\r\nHost: %1:%2\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: %3\r\nConnection: close\r\n\r\n")
        .arg(host)
        .arg(port)
        .arg(length)
        .toUtf8();
}

QCoro::Task<UploadOutcome> uploadFirmware(QString host, qint64 port, QByteArray image,
                                          std::optional<QString> sha256, UploadProgress progress,
                                          UploadLimits limits) {
    if (Result<void> checked = checkFirmwareImage(image, sha256); !checked)
        co_return UploadOutcome{UploadOutcome::Kind::imageRefused, checked.error()};
    auto session =
        std::make_unique<UploadSession>(std::move(host), port, std::move(image), std::move(progress), limits);
    // finished() is queued, so it cannot fire before the co_await below listens, even when start()
    // fails at once.
    session->start();
    co_await qCoro(session.get(), &UploadSession::finished);
    co_return session->outcome();
}

} // namespace maintenance

#include "firmware_upload.moc"
