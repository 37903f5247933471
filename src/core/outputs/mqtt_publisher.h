#pragma once

#include "core/outputs/mqtt_transport.h"
#include "core/outputs/output_settings.h"
#include "core/telemetry/reading_hub.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class Clock;
namespace insights {
class InsightBoard;
}

namespace outputs {

struct MqttStatus {
    enum class State { off, connecting, connected, failed };
    State state = State::off;
    QString lastError;
    std::optional<QDateTime> lastPublish;

    // One line for the settings panel and the log.
    QString text() const;
};

// Hands every reading of the hub on to an MQTT broker: the state and cells messages after every
// poll, Home Assistant's discovery configuration (retained) for each battery and figure it has
// not announced on this connection, and the availability ("online" on connecting, "offline" on
// leaving and as the last will; per battery "online" while it is in the list). Whenever the
// insight board changes (after each write of the history), the energy message of every battery
// in the list the board holds, its energy sensors announced first; a battery the board does not
// hold (no history recorded in this process) gets no energy sensors, rather than sensors that
// never have a value. On every new connection it announces again and repeats each battery's
// latest state and energy. A battery taken out of the list goes "offline" and its retained
// configuration is cleared, so Home Assistant drops the device. A broker that cannot be reached
// only changes the status. A cycle's messages go to the transport in one batch, their topics
// kept per battery.
class MqttPublisher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MqttPublisher)
public:
    using TransportFactory = std::function<std::unique_ptr<MqttTransport>()>;

    // Null factory: libmosquitto. Null insights: no energy sensors.
    MqttPublisher(ReadingHub& hub, const Clock& clock, TransportFactory factory = {},
                  const insights::InsightBoard* insights = nullptr, QObject* parent = nullptr);
    ~MqttPublisher() override;

    // Connects with these settings (stopping a running connection first); a failed check()
    // shows in the status.
    void start(const MqttSettings& settings, const QString& password);
    // Says "offline" and disconnects.
    void stop();
    const MqttStatus& status() const { return m_status; }
    void publishNotification(const QString& title, const QString& body);

Q_SIGNALS:
    void statusChanged();

private:
    // What is kept per battery, by code.
    struct Battery {
        BatteryReading latest; // for the repeat on reconnecting
        QByteArray stateTopic, cellsTopic, energyTopic, availabilityTopic;
        std::optional<size_t> announced; // fingerprint of the keys announced on this connection
        bool energyAnnounced = false;    // its energy sensors, on this connection
        // Every configuration topic announced for it in this run: the figures of one reading
        // need not be those of the last (a cell that read as nan once), and all are cleared.
        QSet<QByteArray> configTopics;
    };
    // A battery taken out of the list, until its sensors are cleared.
    struct Removed {
        BatteryReading latest;
        QSet<QByteArray> configTopics;
    };

    void onReadings(const QList<BatteryReading>& readings);
    void onCycle(const PollCycleStats& stats);
    void onConnected();
    void onFailed(const QString& reason);
    Battery& batteryFor(const BatteryReading& reading);
    void setTopics(Battery& battery, const QString& code) const;
    void send(Battery& battery, QList<MqttOutgoing>& batch);
    void onInsights();
    void sendEnergy(Battery& battery, QList<MqttOutgoing>& batch);
    void forget(const QString& code, QList<MqttOutgoing>& batch);
    void setStatus(MqttStatus::State state, const QString& error);

    const Clock& m_clock;
    const insights::InsightBoard* m_insights;
    TransportFactory m_factory;
    std::unique_ptr<MqttTransport> m_transport;
    MqttSettings m_settings;
    MqttStatus m_status;
    QHash<QString, Battery> m_batteries;
    QHash<QString, Removed> m_removed; // taken out of the list while not connected: cleared on connecting
};

} // namespace outputs
