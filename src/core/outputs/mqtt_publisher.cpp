#include "core/outputs/mqtt_publisher.h"

#include "core/outputs/mosquitto_transport.h"
#include "core/outputs/mqtt_messages.h"
#include "core/platform/clock.h"

#include <QLocale>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcOutputs, "zelvion.outputs")

namespace outputs {

QString MqttStatus::text() const {
    switch (state) {
    case State::off:
        return QStringLiteral("Off");
    case State::connecting:
        return QStringLiteral("Connecting…");
    case State::connected:
        return lastPublish
                   ? QStringLiteral("Connected, last publish %1")
                         .arg(QLocale().toString(lastPublish->toLocalTime().time(), QLocale::LongFormat))
                   : QStringLiteral("Connected");
    case State::failed:
        return QStringLiteral("Not connected: %1").arg(lastError);
    }
    return {};
}

MqttPublisher::MqttPublisher(ReadingHub& hub, const Clock& clock, TransportFactory factory, QObject* parent)
    : QObject(parent), m_clock(clock), m_factory(std::move(factory)) {
    if (!m_factory)
        m_factory = [] { return std::make_unique<MosquittoTransport>(); };
    connect(&hub, &ReadingHub::readingsArrived, this, &MqttPublisher::onReadings);
}

MqttPublisher::~MqttPublisher() {
    stop();
}

void MqttPublisher::start(const MqttSettings& settings, const QString& password) {
    stop();
    m_settings = settings;
    if (const Result<void> checked = settings.check(); !checked) {
        setStatus(MqttStatus::State::failed, checked.error());
        return;
    }
    m_transport = m_factory();
    connect(m_transport.get(), &MqttTransport::connected, this, &MqttPublisher::onConnected);
    connect(m_transport.get(), &MqttTransport::failed, this, &MqttPublisher::onFailed);
    setStatus(MqttStatus::State::connecting, {});
    qCInfo(lcOutputs).noquote() << QStringLiteral("[MQTT] Connecting to %1:%2%3 as \"%4\"")
                                       .arg(settings.host)
                                       .arg(settings.port)
                                       .arg(settings.tls ? QStringLiteral(" over TLS") : QString())
                                       .arg(settings.user);
    m_transport->open(settings.connection(password));
}

void MqttPublisher::stop() {
    if (!m_transport)
        return;
    m_transport->publish(m_settings.topics.availability(), QByteArrayLiteral("offline"), true, 1);
    m_transport->close();
    m_transport.reset();
    m_announced.clear();
    setStatus(MqttStatus::State::off, {});
}

void MqttPublisher::publishNotification(const QString& title, const QString& body) {
    if (!m_transport)
        return;
    const MqttMessage m = notificationMessage(m_settings.topics, title, body, m_clock.now());
    m_transport->publish(m.topic, m.payload, m.retain, m.qos);
}

void MqttPublisher::onReadings(const QList<BatteryReading>& readings) {
    for (const BatteryReading& reading : readings) {
        m_latest.insert(reading.uniqueCode, reading);
        if (m_status.state == MqttStatus::State::connected)
            send(reading);
    }
    if (m_status.state == MqttStatus::State::connected && !readings.isEmpty()) {
        m_status.lastPublish = m_clock.now();
        Q_EMIT statusChanged();
    }
}

void MqttPublisher::send(const BatteryReading& reading) {
    const MqttTopics& topics = m_settings.topics;
    // Discovery is built only when the battery shows a figure set not yet announced.
    const ReadingMessages messages = readingMessages(topics, reading);
    auto announced = m_announced.find(reading.uniqueCode);
    if (announced == m_announced.end() || *announced != messages.keyFingerprint) {
        for (const MqttMessage& m : discoveryMessages(topics, reading))
            m_transport->publish(m.topic, m.payload, m.retain, m.qos);
        m_announced.insert(reading.uniqueCode, messages.keyFingerprint);
    }
    m_transport->publish(messages.state.topic, messages.state.payload, false, 0);
    if (messages.cells)
        m_transport->publish(messages.cells->topic, messages.cells->payload, false, 0);
}

void MqttPublisher::onConnected() {
    qCInfo(lcOutputs).noquote()
        << QStringLiteral("[MQTT] Connected to %1:%2").arg(m_settings.host).arg(m_settings.port);
    m_announced.clear();
    m_transport->publish(m_settings.topics.availability(), QByteArrayLiteral("online"), true, 1);
    setStatus(MqttStatus::State::connected, {});
    for (const BatteryReading& reading : std::as_const(m_latest))
        send(reading);
}

void MqttPublisher::onFailed(const QString& reason) {
    qCInfo(lcOutputs).noquote() << QStringLiteral("[MQTT] %1").arg(reason);
    setStatus(MqttStatus::State::failed, reason);
}

void MqttPublisher::setStatus(MqttStatus::State state, const QString& error) {
    m_status.state = state;
    if (!error.isEmpty() || state == MqttStatus::State::connected)
        m_status.lastError = error;
    Q_EMIT statusChanged();
}

} // namespace outputs
