#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace outputs {

// Everything a connection to a broker needs. The password is handed in from the secret store
// and never written anywhere.
struct MqttConnection {
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile;   // empty: the system's certificate authorities
    QString certFile; // client certificate (optional, with keyFile)
    QString keyFile;
    QString user;
    QString password;
    QString clientId;
    QString willTopic; // the last will, sent by the broker when the connection breaks
    QByteArray willPayload;
    int keepAliveSeconds = 30;
};

// One message as the transport takes it: the topic already in UTF-8.
struct MqttOutgoing {
    QByteArray topic;
    QByteArray payload;
    bool retain = false;
    int qos = 0;
};

// The one seam to the MQTT client library. open() returns at once; the transport connects in
// the background and keeps reconnecting, with growing pauses, until close(). Signals arrive on
// the thread that owns the transport.
class MqttTransport : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MqttTransport)
public:
    using QObject::QObject;
    ~MqttTransport() override = default;

    virtual void open(const MqttConnection& connection) = 0;
    // Disconnects cleanly (no last will) and stops reconnecting; waits at most a moment.
    virtual void close() = 0;
    // Queues one message without waiting for the network; false when not connected.
    virtual bool publish(const QString& topic, const QByteArray& payload, bool retain, int qos) = 0;
    // Queues a cycle's messages at once, in order; false when not connected.
    virtual bool publishBatch(const QList<MqttOutgoing>& batch) {
        bool all = true;
        for (const MqttOutgoing& m : batch)
            all = publish(QString::fromUtf8(m.topic), m.payload, m.retain, m.qos) && all;
        return all;
    }

Q_SIGNALS:
    void connected();
    // The broker refused the connection, or it failed or broke off; a retry follows.
    void failed(const QString& reason);
};

} // namespace outputs
