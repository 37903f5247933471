#include "core/outputs/mosquitto_transport.h"

#include "core/outputs/mosquitto_library.h"

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace outputs {

namespace {
// Loaded by the first open(); every call below comes after it.
const MosquittoLibrary& mq() {
    return MosquittoLibrary::instance();
}
} // namespace

// Shared by the transport and its thread; whichever lets go last frees the client (the thread,
// when close() stopped waiting for it).
struct MosquittoTransport::Worker {
    MosquittoTransport* owner = nullptr; // guarded by mutex; null once the transport let go
    MqttConnection connection;
    ConnectStep connectStep;
    int firstBackoffMs = 1000;
    int longestBackoffMs = 60000;
    mosquitto* client = nullptr;
    std::atomic<bool> connected{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool finished = false;     // run() has returned (guarded by mutex)
    QList<MqttOutgoing> queue; // handed over by publish(), sent by the thread (guarded by mutex)
    QString refusal; // the broker's answer to the last CONNECT, when it said no (worker thread only)
    // Messages sent with an acknowledgement that the broker has not acknowledged yet (worker
    // thread only). The library keeps at most 20 in flight and holds the rest back, so these
    // may not have left yet.
    std::unordered_set<int> unacknowledged;
    std::thread thread;

    ~Worker() {
        if (client)
            mq().destroy(client);
    }

    // Hands the queued messages to the library, on the worker thread.
    void sendQueued() {
        QList<MqttOutgoing> batch;
        {
            const std::lock_guard lock(mutex);
            batch.swap(queue);
        }
        for (const MqttOutgoing& m : std::as_const(batch)) {
            int id = 0;
            if (mq().publish(client, &id, m.topic.constData(), int(m.payload.size()), m.payload.constData(),
                             m.qos, m.retain) == MOSQ_ERR_SUCCESS &&
                m.qos > 0)
                unacknowledged.insert(id);
        }
    }

    // Lets the held-back messages go out and waits for their acknowledgements, for at most
    // `ms`: a goodbye sent before them would drop them.
    void drain(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!unacknowledged.empty() && std::chrono::steady_clock::now() < deadline)
            if (mq().loop(client, 20, 1) != MOSQ_ERR_SUCCESS)
                return;
    }

    bool stopRequested() {
        const std::lock_guard lock(mutex);
        return stopping;
    }

    // Sleeps, unless close() comes first.
    void pause(int ms) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    // Posted under the lock, so the transport cannot go in between; a call still queued when
    // it goes is dropped with it.
    void postConnected() {
        const std::lock_guard lock(mutex);
        if (MosquittoTransport* target = owner)
            QMetaObject::invokeMethod(
                target, [target] { Q_EMIT target->connected(); }, Qt::QueuedConnection);
    }

    void postFailed(const QString& reason) {
        const std::lock_guard lock(mutex);
        if (MosquittoTransport* target = owner)
            QMetaObject::invokeMethod(
                target, [target, reason] { Q_EMIT target->failed(reason); }, Qt::QueuedConnection);
    }

    QString errorText(int rc) const {
        if (rc == MOSQ_ERR_ERRNO)
            return QString::fromLocal8Bit(std::strerror(errno));
        if (rc == MOSQ_ERR_TLS)
            return QStringLiteral("the TLS check failed: the broker's certificate is not signed by a trusted "
                                  "authority, or does not name %1")
                .arg(connection.host);
        return QString::fromUtf8(mq().strerror(rc));
    }

    static void onPublish(mosquitto*, void* self, int id) {
        static_cast<Worker*>(self)->unacknowledged.erase(id);
    }

    static void onConnect(mosquitto*, void* self, int rc) {
        auto* worker = static_cast<Worker*>(self);
        if (rc == 0) {
            worker->connected = true;
            worker->postConnected();
        } else {
            worker->refusal = QStringLiteral("The broker refused the connection: %1")
                                  .arg(QString::fromUtf8(mq().connack_string(rc)));
        }
    }

    // Sets up the client; an error here (a certificate file that cannot be read) is final.
    QString configure() {
        const QByteArray user = connection.user.toUtf8();
        const QByteArray password = connection.password.toUtf8();
        mq().int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mq().threaded_set(client, true);
        mq().connect_callback_set(client, &Worker::onConnect);
        mq().publish_callback_set(client, &Worker::onPublish);
        if (!connection.user.isEmpty())
            mq().username_pw_set(client, user.constData(),
                                 connection.password.isEmpty() ? nullptr : password.constData());
        if (!connection.willTopic.isEmpty()) {
            const QByteArray topic = connection.willTopic.toUtf8();
            mq().will_set(client, topic.constData(), int(connection.willPayload.size()),
                          connection.willPayload.constData(), 1, true);
        }
        if (connection.tls) {
            const QByteArray ca = connection.caFile.toLocal8Bit();
            const QByteArray cert = connection.certFile.toLocal8Bit();
            const QByteArray key = connection.keyFile.toLocal8Bit();
            if (ca.isEmpty())
                mq().int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            const char* capath = ca.isEmpty() ? "/etc/ssl/certs" : nullptr;
            const int rc = mq().tls_set(client, ca.isEmpty() ? nullptr : ca.constData(), capath,
                                        cert.isEmpty() ? nullptr : cert.constData(),
                                        key.isEmpty() ? nullptr : key.constData(), nullptr);
            if (rc != MOSQ_ERR_SUCCESS)
                return QStringLiteral(
                    "The certificate files cannot be used (a file is missing or unreadable, "
                    "or a client certificate lacks its key).");
        }
        return {};
    }

    void run() {
        runConnection();
        const std::lock_guard lock(mutex);
        finished = true;
        wake.notify_all();
    }

    void runConnection() {
        const QString setupError = configure();
        if (!setupError.isEmpty()) {
            postFailed(setupError);
            return;
        }
        const QByteArray host = connection.host.toUtf8();
        int backoff = firstBackoffMs;
        while (!stopRequested()) {
            refusal.clear();
            int rc = connectStep
                         ? connectStep(client, host.constData(), connection.port, connection.keepAliveSeconds)
                         : mq().connect_async(client, host.constData(), connection.port,
                                              connection.keepAliveSeconds);
            while (rc == MOSQ_ERR_SUCCESS && !stopRequested()) {
                if (connected)
                    sendQueued();
                rc = mq().loop(client, 100, 1);
                if (connected)
                    backoff = firstBackoffMs;
            }
            if (stopRequested())
                break;
            const bool wasConnected = connected.exchange(false);
            QString reason = refusal;
            if (reason.isEmpty())
                reason = wasConnected
                             ? QStringLiteral("The connection to the broker broke off: %1").arg(errorText(rc))
                             : QStringLiteral("Cannot reach the broker: %1").arg(errorText(rc));
            postFailed(reason);
            pause(backoff);
            backoff = std::min(backoff * 2, longestBackoffMs);
        }
        if (connected.exchange(false)) {
            // Whatever was queued (the "offline" message) goes out before the goodbye.
            sendQueued();
            drain(750);
            mq().disconnect(client);
            for (int i = 0; i < 20 && mq().loop(client, 50, 1) == MOSQ_ERR_SUCCESS; ++i) {
            }
        }
    }
};

// The library is loaded by the first open(), not here: a transport made but never opened costs
// nothing.
MosquittoTransport::MosquittoTransport(QObject* parent) : MqttTransport(parent) {}

MosquittoTransport::~MosquittoTransport() {
    close();
}

void MosquittoTransport::setBackoff(int firstMs, int longestMs) {
    m_firstBackoffMs = firstMs;
    m_longestBackoffMs = longestMs;
}

void MosquittoTransport::open(const MqttConnection& connection) {
    close();
    if (const MosquittoLibrary& lib = MosquittoLibrary::instance(); !lib.isLoaded()) {
        Q_EMIT failed(lib.error);
        return;
    }
    auto worker = std::make_shared<Worker>();
    worker->owner = this;
    worker->connection = connection;
    worker->firstBackoffMs = m_firstBackoffMs;
    worker->longestBackoffMs = m_longestBackoffMs;
    worker->connectStep = m_connectStep;
    const QByteArray clientId = connection.clientId.toUtf8();
    worker->client = mq().create(clientId.isEmpty() ? nullptr : clientId.constData(), true, worker.get());
    if (!worker->client) {
        Q_EMIT failed(QStringLiteral("The MQTT client could not be created."));
        return;
    }
    m_worker = worker;
    worker->thread = std::thread([worker] { worker->run(); });
}

void MosquittoTransport::close() {
    if (!m_worker)
        return;
    bool finished = false;
    {
        std::unique_lock lock(m_worker->mutex);
        m_worker->stopping = true;
        m_worker->wake.notify_all();
        // The goodbye takes a moment; a name look-up that hangs (libmosquitto resolves while
        // connecting) could take minutes, and no one waits for that.
        finished =
            m_worker->wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_worker->finished; });
        m_worker->owner = nullptr;
    }
    if (finished)
        m_worker->thread.join();
    else
        m_worker->thread.detach(); // it sees `stopping` when the look-up returns, and ends
    m_worker.reset();
}

bool MosquittoTransport::publish(const QString& topic, const QByteArray& payload, bool retain, int qos) {
    return publishBatch({MqttOutgoing{topic.toUtf8(), payload, retain, qos}});
}

bool MosquittoTransport::publishBatch(const QList<MqttOutgoing>& batch) {
    if (!m_worker || !m_worker->connected)
        return false;
    const std::lock_guard lock(m_worker->mutex);
    m_worker->queue.append(batch);
    return true;
}

} // namespace outputs
