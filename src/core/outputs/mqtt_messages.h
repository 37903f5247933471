#pragma once

#include "core/insights/insights.h"
#include "core/telemetry/reading_hub.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace outputs {

// One message for the broker.
struct MqttMessage {
    QString topic;
    QByteArray payload;
    bool retain = false;
    int qos = 0;
};

// Where the messages go: `<topicPrefix>/<code>/state`, `<topicPrefix>/<code>/cells`,
// `<topicPrefix>/<code>/energy`, `<topicPrefix>/availability` (the app),
// `<topicPrefix>/<code>/availability` (the battery, while it is in the app's list), and Home
// Assistant's discovery under `<discoveryPrefix>`.
struct MqttTopics {
    QString topicPrefix = QStringLiteral("zelvion");
    QString discoveryPrefix = QStringLiteral("homeassistant");

    QString availability() const { return topicPrefix + QStringLiteral("/availability"); }
    QString notifications() const { return topicPrefix + QStringLiteral("/notification"); }
    QString state(const QString& code) const;
    QString cells(const QString& code) const;
    QString energy(const QString& code) const;
    QString batteryAvailability(const QString& code) const;
};

// The state message of one reading: every numeric figure under its own key, `data_time` (ISO
// 8601 UTC, or null), `data_age` (whole seconds from the data time to the reading, or null) and
// `received_at`.
MqttMessage stateMessage(const MqttTopics& topics, const BatteryReading& reading);
// The cells message: `cell_count` and `cell_<n>` for every cell voltage; none when the reading
// carries no cell.
std::optional<MqttMessage> cellsMessage(const MqttTopics& topics, const BatteryReading& reading);
// Home Assistant's discovery configuration, retained, for every sensor the reading feeds: its
// figures of the catalogue, the data age and its cells, all on one device per battery, available
// while both the app's and the battery's availability say "online".
QList<MqttMessage> discoveryMessages(const MqttTopics& topics, const BatteryReading& reading);
// Both messages of one reading built in one pass over its figures, with a fingerprint of its
// figure keys (a change of the keys means the discovery must be sent again).
struct ReadingMessages {
    MqttMessage state;
    std::optional<MqttMessage> cells;
    size_t keyFingerprint = 0;
};
ReadingMessages readingMessages(const MqttTopics& topics, const BatteryReading& reading);
// The payloads alone, for a sender that keeps each battery's topics.
struct ReadingPayloads {
    QByteArray state;
    std::optional<QByteArray> cells;
    size_t keyFingerprint = 0;
};
ReadingPayloads readingPayloads(const BatteryReading& reading);

// The energy message of one battery, from its insights: `energy_charged` and `energy_discharged`
// in kWh (to the Wh) and `equivalent_cycles` (to 0.001), each since the battery's history began.
MqttMessage energyMessage(const MqttTopics& topics, const insights::BatteryInsight& insight);
// Home Assistant's discovery configuration of the energy sensors, retained, on the reading's
// battery device: "Energy charged" and "Energy discharged" (kWh, device class `energy`, state class
// `total_increasing`, so the Energy dashboard takes them) and "Equivalent full cycles".
QList<MqttMessage> energyDiscoveryMessages(const MqttTopics& topics, const BatteryReading& reading);

// A notification the rules raised, for automations to pick up.
MqttMessage notificationMessage(const MqttTopics& topics, const QString& title, const QString& body,
                                const QDateTime& at);

} // namespace outputs
