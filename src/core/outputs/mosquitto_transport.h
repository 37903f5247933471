#pragma once

#include "core/outputs/mqtt_transport.h"

#include <memory>

namespace outputs {

// MqttTransport over libmosquitto. The network work (name look-up, connecting, TLS, reading and
// writing) runs on a thread of its own, so the event loop never waits on a broker; publish()
// only hands the message to the library's queue.
class MosquittoTransport final : public MqttTransport {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MosquittoTransport)
public:
    explicit MosquittoTransport(QObject* parent = nullptr);
    ~MosquittoTransport() override;

    void open(const MqttConnection& connection) override;
    void close() override;
    bool publish(const QString& topic, const QByteArray& payload, bool retain, int qos) override;

    // The first and the longest pause between two attempts (tests shorten them).
    void setBackoff(int firstMs, int longestMs);

    struct Worker;

private:
    std::shared_ptr<Worker> m_worker;
    int m_firstBackoffMs = 1000;
    int m_longestBackoffMs = 60000;
};

} // namespace outputs
