/*
 * Turns hub readings, insight changes and poll cycles into MQTT messages and hands them to a
 * transport in batches. The newest reading of each battery is kept even while there is no
 * connection, and onConnected() sends the whole picture from that store. Discovery goes out ahead
 * of the values it describes, and again after each connect. Batteries that leave the list wait in
 * m_removed until their retained topics can be cleared.
 */
#include "core/outputs/mqtt_publisher.h"

#include "core/insights/insight_board.h"
#include "core/outputs/mosquitto_transport.h"
#include "core/outputs/mqtt_messages.h"
#include "core/platform/clock.h"
#include "core/platform/logging.h"

#include <QLocale>
#include <QLoggingCategory>
#include <algorithm>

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

MqttPublisher::MqttPublisher(ReadingHub& hub, const Clock& clock, TransportFactory factory,
                             const insights::InsightBoard* insights, QObject* parent)
    : QObject(parent), m_clock(clock), m_insights(insights), m_factory(std::move(factory)) {
    // An empty factory means the libmosquitto transport; start() makes a new one each time.
    if (!m_factory)
        m_factory = [] { return std::make_unique<MosquittoTransport>(); };
    connect(&hub, &ReadingHub::readingsArrived, this, &MqttPublisher::onReadings);
    connect(&hub, &ReadingHub::cycleMeasured, this, &MqttPublisher::onCycle);
    if (m_insights)
        connect(m_insights, &insights::InsightBoard::changed, this, &MqttPublisher::onInsights);
}

MqttPublisher::~MqttPublisher() {
    stop();
}

// The old connection is stopped before m_settings changes, so its "offline" goes to the topic it
// had announced. Known batteries survive a restart, and their latest readings are sent on the next
// connect.
void MqttPublisher::start(const MqttSettings& settings, const QString& password) {
    stop();
    m_settings = settings;
    for (auto it = m_batteries.begin(); it != m_batteries.end(); ++it) // the topics follow the settings
        setTopics(*it, it.key());
    // A failed check leaves no transport, so notifications are dropped, while readings are still
    // collected.
    if (const Result<void> checked = settings.check(); !checked) {
        setStatus(MqttStatus::State::failed, checked.error());
        return;
    }
    m_transport = m_factory();
    // Connected before open(), which can emit failed() during the call, for example when the
    // library cannot be loaded.
    connect(m_transport.get(), &MqttTransport::connected, this, &MqttPublisher::onConnected);
    connect(m_transport.get(), &MqttTransport::failed, this, &MqttPublisher::onFailed);
    // Set before open() as well: afterwards it would overwrite a failure reported from inside that
    // call.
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
    // Queued before close(), whose worker sends what is waiting and only then disconnects.
    m_transport->publish(m_settings.topics.availability(), QByteArrayLiteral("offline"), true, 1);
    m_transport->close();
    m_transport.reset();
    for (Battery& battery : m_batteries) {
        battery.announced.reset();
        battery.energyAnnounced = false;
    }
    setStatus(MqttStatus::State::off, {});
}

// Not stored for later: the result of publish() is ignored, so a notification raised while the
// broker is away is not sent after the reconnect.
void MqttPublisher::publishNotification(const QString& title, const QString& body) {
    if (!m_transport)
        return;
    const MqttMessage m = notificationMessage(m_settings.topics, title, body, m_clock.now());
    m_transport->publish(m.topic, m.payload, m.retain, m.qos);
}

MqttPublisher::Battery& MqttPublisher::batteryFor(const BatteryReading& reading) {
    auto it = m_batteries.find(reading.uniqueCode);
    if (it == m_batteries.end()) {
        Battery battery;
        setTopics(battery, reading.uniqueCode);
        it = m_batteries.insert(reading.uniqueCode, battery);
        // Cancels a clean-up still waiting for a connection; otherwise the next connect would
        // clear the sensors of a battery that is listed again.
        m_removed.remove(reading.uniqueCode); // back in the list
    }
    return *it;
}

void MqttPublisher::setTopics(Battery& battery, const QString& code) const {
    const MqttTopics& topics = m_settings.topics;
    battery.stateTopic = topics.state(code).toUtf8();
    battery.cellsTopic = topics.cells(code).toUtf8();
    battery.energyTopic = topics.energy(code).toUtf8();
    battery.availabilityTopic = topics.batteryAvailability(code).toUtf8();
}

void MqttPublisher::onReadings(const QList<BatteryReading>& readings) {
    const bool connected = m_status.state == MqttStatus::State::connected;
    QList<MqttOutgoing> batch;
    // Room for a state and a cells message each, so 3 readings reserve 6 places; discovery makes
    // the list grow beyond that.
    if (connected)
        batch.reserve(readings.size() * 2);
    for (const BatteryReading& reading : readings) {
        Battery& battery = batteryFor(reading);
        battery.latest = reading;
        if (connected)
            send(battery, batch);
    }
    if (connected && !readings.isEmpty()) {
        m_transport->publishBatch(batch);
        m_status.lastPublish = m_clock.now();
        Q_EMIT statusChanged();
    }
}

// Appends one battery's messages to the batch without checking the connection, which is the
// caller's part. An unset `announced` differs from every fingerprint, so the first send after a
// reset includes discovery.
void MqttPublisher::send(Battery& battery, QList<MqttOutgoing>& batch) {
    const BatteryReading& reading = battery.latest;
    ReadingPayloads payloads = readingPayloads(reading);
    // Discovery is built only when the battery shows a figure set not yet announced.
    if (battery.announced != payloads.keyFingerprint) {
        // A changed figure set later in the same connection repeats discovery but not this
        // "online".
        if (!battery.announced)
            batch.append(MqttOutgoing{battery.availabilityTopic, QByteArrayLiteral("online"), true, 1});
        for (const MqttMessage& m : discoveryMessages(m_settings.topics, reading)) {
            QByteArray topic = m.topic.toUtf8();
            // Kept for forget(): a sensor announced earlier may be absent from the battery's last
            // reading, and its topic could not be rebuilt from that.
            battery.configTopics.insert(topic);
            batch.append(MqttOutgoing{std::move(topic), m.payload, m.retain, m.qos});
        }
        battery.announced = payloads.keyFingerprint;
    }
    // Values are neither retained nor acknowledged, unlike availability: the next reading replaces
    // one that was lost.
    batch.append(MqttOutgoing{battery.stateTopic, std::move(payloads.state), false, 0});
    if (payloads.cells)
        batch.append(MqttOutgoing{battery.cellsTopic, std::move(*payloads.cells), false, 0});
}

void MqttPublisher::onInsights() {
    if (m_status.state != MqttStatus::State::connected)
        return;
    QList<MqttOutgoing> batch;
    for (Battery& battery : m_batteries)
        sendEnergy(battery, batch);
    if (!batch.isEmpty())
        m_transport->publishBatch(batch);
}

// The battery's energy totals, when the board holds them, its energy sensors announced first.
void MqttPublisher::sendEnergy(Battery& battery, QList<MqttOutgoing>& batch) {
    const insights::BatteryInsight* insight =
        m_insights ? m_insights->find(battery.latest.uniqueCode) : nullptr;
    // `energyAnnounced` stays false here, so the sensors are announced together with the first
    // totals the board has.
    if (!insight)
        return;
    if (!battery.energyAnnounced) {
        for (const MqttMessage& m : energyDiscoveryMessages(m_settings.topics, battery.latest)) {
            QByteArray topic = m.topic.toUtf8();
            battery.configTopics.insert(topic);
            batch.append(MqttOutgoing{std::move(topic), m.payload, m.retain, m.qos});
        }
        battery.energyAnnounced = true;
    }
    const MqttMessage m = energyMessage(m_settings.topics, *insight);
    batch.append(MqttOutgoing{battery.energyTopic, m.payload, m.retain, m.qos});
}

// Finds the batteries that left the list. A cycle without a list proves nothing and changes
// nothing, whereas an empty list removes every battery. With A and B known and only B listed, A
// goes.
void MqttPublisher::onCycle(const PollCycleStats& stats) {
    if (!stats.batteries)
        return;
    // Collected first, because taking entries out during the loop would invalidate its iterator.
    QStringList gone;
    for (auto it = m_batteries.cbegin(); it != m_batteries.cend(); ++it)
        if (!stats.batteries->contains(it.key()))
            gone.append(it.key());
    if (gone.isEmpty())
        return;
    QList<MqttOutgoing> batch;
    for (const QString& code : std::as_const(gone)) {
        Battery battery = m_batteries.take(code);
        // Stored before forget(), which looks the battery up here. Without a connection the entry
        // stays until onConnected() deals with it.
        m_removed.insert(code, Removed{std::move(battery.latest), std::move(battery.configTopics)});
        if (m_status.state == MqttStatus::State::connected)
            forget(code, batch);
    }
    if (!batch.isEmpty())
        m_transport->publishBatch(batch);
}

// The battery goes "offline" and its retained configuration is cleared (an empty retained
// message), so Home Assistant removes its sensors and the device.
void MqttPublisher::forget(const QString& code, QList<MqttOutgoing>& batch) {
    const auto removed = m_removed.constFind(code);
    if (removed == m_removed.cend())
        return;
    qCInfo(lcOutputs).noquote()
        << QStringLiteral("[MQTT] Battery %1 left the list: clearing its sensors").arg(code);
    batch.append(MqttOutgoing{m_settings.topics.batteryAvailability(code).toUtf8(),
                              QByteArrayLiteral("offline"), true, 1});
    // Every sensor announced in this run, and those its last reading names (the energy sensors
    // too), which may be retained from an earlier run.
    QSet<QByteArray> topics = removed->configTopics;
    // The set merges topics that were both recorded and rebuilt, so each is cleared once.
    for (const MqttMessage& m : discoveryMessages(m_settings.topics, removed->latest) +
                                    energyDiscoveryMessages(m_settings.topics, removed->latest))
        topics.insert(m.topic.toUtf8());
    // A set has no fixed order; sorting makes the clearing messages come out the same way each
    // time.
    QList<QByteArray> sorted = topics.values();
    std::sort(sorted.begin(), sorted.end());
    for (QByteArray& topic : sorted)
        batch.append(MqttOutgoing{std::move(topic), QByteArray(), true, 1});
    // Comes last, since `removed` points into this entry and is read up to here.
    m_removed.erase(removed);
}

// Builds one batch so the order holds: the app's "online", the clean-up of departed batteries,
// then discovery and values for those still listed.
void MqttPublisher::onConnected() {
    qCInfo(lcOutputs).noquote()
        << QStringLiteral("[MQTT] Connected to %1:%2").arg(m_settings.host).arg(m_settings.port);
    QList<MqttOutgoing> batch;
    batch.append(
        MqttOutgoing{m_settings.topics.availability().toUtf8(), QByteArrayLiteral("online"), true, 1});
    // keys() returns a copy, which lets forget() erase entries during the loop.
    for (const QString& code : m_removed.keys())
        forget(code, batch);
    setStatus(MqttStatus::State::connected, {});
    for (Battery& battery : m_batteries) {
        // Reset on every connect, not just after stop(): the transport reconnects by itself after
        // a failure, and "online" and discovery must then be sent again.
        battery.announced.reset();
        battery.energyAnnounced = false;
        send(battery, batch);
        sendEnergy(battery, batch);
    }
    m_transport->publishBatch(batch);
}
// The transport is kept, as it goes on trying by itself; its next connected() signal ends the
// failed state.
void MqttPublisher::onFailed(const QString& reason) {
    qCInfo(lcOutputs).noquote() << QStringLiteral("[MQTT] %1").arg(reason);
    setStatus(MqttStatus::State::failed, reason);
}

void MqttPublisher::setStatus(MqttStatus::State state, const QString& error) {
    m_status.state = state;
    // Connecting and off pass an empty error and so keep the last one, while connected clears it.
    // After a refusal and a restart, lastError still holds the refusal until the broker accepts.
    if (!error.isEmpty() || state == MqttStatus::State::connected)
        m_status.lastError = error;
    Q_EMIT statusChanged();
}

} // namespace outputs
