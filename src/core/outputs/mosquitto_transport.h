#pragma once

#include "core/outputs/mqtt_transport.h"

#include <functional>
#include <memory>

struct mosquitto;

namespace outputs {

// MqttTransport over libmosquitto. The network work (name look-up, connecting, TLS, reading and
// writing) runs on a thread of its own, so the event loop never waits on a broker: publish() and
// publishBatch() only add to that thread's queue, which it hands to the library within 100 ms.
// close() waits at most a second: a thread still stuck in a name look-up is left to end on its
// own, and then frees the library's client itself.
class MosquittoTransport final : public MqttTransport {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MosquittoTransport)
public:
    explicit MosquittoTransport(QObject* parent = nullptr);
    ~MosquittoTransport() override;

    void open(const MqttConnection& connection) override;
    void close() override;
    bool publish(const QString& topic, const QByteArray& payload, bool retain, int qos) override;
    bool publishBatch(const QList<MqttOutgoing>& batch) override;

    // The first and the longest pause between two attempts (tests shorten them).
    void setBackoff(int firstMs, int longestMs);

    // The step that looks the broker's name up and starts connecting, on the transport's thread:
    // libmosquitto's mosquitto_connect_async() unless replaced (tests make it hang, as a name
    // look-up can). Returns a libmosquitto error code.
    using ConnectStep = std::function<int(mosquitto* client, const char* host, int port, int keepAlive)>;
    void setConnectStep(ConnectStep step) { m_connectStep = std::move(step); }

    struct Worker;

private:
    std::shared_ptr<Worker> m_worker;
    int m_firstBackoffMs = 1000;
    int m_longestBackoffMs = 60000;
    ConnectStep m_connectStep;
};

} // namespace outputs
