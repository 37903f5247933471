#include "core/outputs/mqtt_messages.h"

#include "core/outputs/figure_catalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace outputs {
namespace {
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString utcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

QJsonObject deviceOf(const BatteryReading& reading) {
    const QString code = topicSafe(reading.uniqueCode);
    const QString name = reading.batteryId.isEmpty() ? reading.uniqueCode : reading.batteryId;
    return QJsonObject{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("zelvion_%1").arg(code)}},
        {QStringLiteral("name"), name},
        {QStringLiteral("manufacturer"), QStringLiteral("JK BMS")},
        {QStringLiteral("model"), QStringLiteral("Battery %1").arg(reading.uniqueCode)},
    };
}

MqttMessage sensorConfig(const MqttTopics& topics, const BatteryReading& reading, const QString& objectKey,
                         const QString& label, const QString& stateTopic, const QString& valueKey,
                         const QString& unit, const QString& deviceClass, const QString& stateClass) {
    const QString code = topicSafe(reading.uniqueCode);
    const QString uniqueId = QStringLiteral("zelvion_%1_%2").arg(code, objectKey);
    QJsonObject config{
        {QStringLiteral("name"), label},
        {QStringLiteral("unique_id"), uniqueId},
        {QStringLiteral("object_id"), uniqueId},
        {QStringLiteral("state_topic"), stateTopic},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(valueKey)},
        {QStringLiteral("availability_topic"), topics.availability()},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
        {QStringLiteral("device"), deviceOf(reading)},
    };
    if (!unit.isEmpty())
        config.insert(QStringLiteral("unit_of_measurement"), unit);
    if (!deviceClass.isEmpty())
        config.insert(QStringLiteral("device_class"), deviceClass);
    if (!stateClass.isEmpty())
        config.insert(QStringLiteral("state_class"), stateClass);
    return MqttMessage{
        QStringLiteral("%1/sensor/zelvion_%2/%3/config").arg(topics.discoveryPrefix, code, objectKey),
        compact(config), true, 1};
}
} // namespace

QString MqttTopics::state(const QString& code) const {
    return QStringLiteral("%1/%2/state").arg(topicPrefix, topicSafe(code));
}

QString MqttTopics::cells(const QString& code) const {
    return QStringLiteral("%1/%2/cells").arg(topicPrefix, topicSafe(code));
}

MqttMessage stateMessage(const MqttTopics& topics, const BatteryReading& reading) {
    QJsonObject state;
    for (auto it = reading.figures.begin(); it != reading.figures.end(); ++it) {
        if (it.key().startsWith(QLatin1String("cell_voltage_")))
            continue; // the cells message carries them
        if (it.value().isDouble() && std::isfinite(it.value().toDouble()))
            state.insert(it.key(), it.value());
    }
    if (reading.dataTime && reading.dataTime->isValid()) {
        state.insert(QStringLiteral("data_time"), utcText(*reading.dataTime));
        state.insert(QStringLiteral("data_age"), double(reading.dataTime->secsTo(reading.receivedAt)));
    } else {
        state.insert(QStringLiteral("data_time"), QJsonValue::Null);
        state.insert(QStringLiteral("data_age"), QJsonValue::Null);
    }
    state.insert(QStringLiteral("received_at"), utcText(reading.receivedAt));
    return MqttMessage{topics.state(reading.uniqueCode), compact(state), false, 0};
}

std::optional<MqttMessage> cellsMessage(const MqttTopics& topics, const BatteryReading& reading) {
    const QList<CellVoltage> cells = cellVoltages(reading.figures);
    if (cells.isEmpty())
        return std::nullopt;
    QJsonObject message{{QStringLiteral("cell_count"), int(cells.size())}};
    for (const CellVoltage& cell : cells)
        message.insert(QStringLiteral("cell_%1").arg(cell.number), cell.volts);
    return MqttMessage{topics.cells(reading.uniqueCode), compact(message), false, 0};
}

QList<MqttMessage> discoveryMessages(const MqttTopics& topics, const BatteryReading& reading) {
    QList<MqttMessage> messages;
    const QString stateTopic = topics.state(reading.uniqueCode);
    for (const FigureInfo& info : figureCatalog()) {
        if (!reading.figures.value(info.key).isDouble())
            continue;
        messages.append(sensorConfig(topics, reading, info.key, info.label, stateTopic, info.key, info.unit,
                                     info.deviceClass, info.stateClass));
    }
    messages.append(sensorConfig(topics, reading, QStringLiteral("data_age"), QStringLiteral("Data age"),
                                 stateTopic, QStringLiteral("data_age"), QStringLiteral("s"),
                                 QStringLiteral("duration"), QStringLiteral("measurement")));
    const QString cellsTopic = topics.cells(reading.uniqueCode);
    for (const CellVoltage& cell : cellVoltages(reading.figures)) {
        const QString key = QStringLiteral("cell_%1").arg(cell.number);
        messages.append(sensorConfig(topics, reading, key, QStringLiteral("Cell %1 voltage").arg(cell.number),
                                     cellsTopic, key, QStringLiteral("V"), QStringLiteral("voltage"),
                                     QStringLiteral("measurement")));
    }
    return messages;
}

MqttMessage notificationMessage(const MqttTopics& topics, const QString& title, const QString& body,
                                const QDateTime& at) {
    const QJsonObject message{{QStringLiteral("title"), title},
                              {QStringLiteral("body"), body},
                              {QStringLiteral("time"), utcText(at)}};
    return MqttMessage{topics.notifications(), compact(message), false, 1};
}

} // namespace outputs
