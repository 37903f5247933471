#include "core/outputs/mqtt_messages.h"

#include "core/outputs/figure_catalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace outputs {
namespace {
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString utcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

// The same text as utcText(), quoted, without the time zone look-ups of toUTC() (this runs for
// every battery of every cycle).
void appendUtcTime(QByteArray& out, const QDateTime& time) {
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(time.toMSecsSinceEpoch(), Qt::UTC);
    const QDate d = utc.date();
    const QTime t = utc.time();
    if (d.year() < 0 || d.year() > 9999) {
        out += '"' + utcText(time).toLatin1() + '"';
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", d.year(), d.month(), d.day(),
                  t.hour(), t.minute(), t.second());
    out += text;
}

// The state and cells messages go out after every poll, so they are written straight into
// bytes rather than through QJsonDocument (a third of the cost).
void appendJsonString(QByteArray& out, QStringView text) {
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == u'"' || u == u'\\') {
            out += '\\';
            out += char(u);
        } else if (u < 0x20) {
            out += "\\u00";
            out += "0123456789abcdef"[u >> 4];
            out += "0123456789abcdef"[u & 0xf];
        } else if (u < 0x80) {
            out += char(u);
        } else { // a run of non-ASCII characters, surrogate pairs kept whole
            qsizetype end = i;
            while (end < text.size() && text[end].unicode() >= 0x80)
                ++end;
            out += text.mid(i, end - i).toUtf8();
            i = end - 1;
        }
    }
    out += '"';
}

void appendMember(QByteArray& out, QStringView key) {
    if (out.size() > 1)
        out += ',';
    appendJsonString(out, key);
    out += ':';
}

void appendNumber(QByteArray& out, double v) {
    out += QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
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

ReadingMessages readingMessages(const MqttTopics& topics, const BatteryReading& reading) {
    constexpr int maxCells = 64;
    std::array<double, maxCells + 1> cellVolts{};
    std::array<bool, maxCells + 1> hasCell{};
    double cellCount = -1;
    size_t fingerprint = size_t(reading.figures.size());
    QByteArray out;
    out.reserve(1024);
    out += '{';
    const QLatin1String cellPrefix("cell_voltage_");
    for (auto it = reading.figures.begin(); it != reading.figures.end(); ++it) {
        const QString key = it.key();
        fingerprint = qHash(key, fingerprint);
        const QJsonValue value = it.value();
        const bool number = value.isDouble() && std::isfinite(value.toDouble());
        if (key.startsWith(cellPrefix)) { // the cells message carries them
            bool ok = false;
            const int n = QStringView(key).mid(cellPrefix.size()).toInt(&ok);
            if (ok && n >= 1 && n <= maxCells && number) {
                cellVolts[size_t(n)] = value.toDouble();
                hasCell[size_t(n)] = true;
            }
            continue;
        }
        if (!number)
            continue;
        if (key == QLatin1String("cell_count"))
            cellCount = value.toDouble();
        appendMember(out, key);
        appendNumber(out, value.toDouble());
    }
    if (reading.dataTime && reading.dataTime->isValid()) {
        appendMember(out, u"data_time");
        appendUtcTime(out, *reading.dataTime);
        appendMember(out, u"data_age");
        appendNumber(out, double(reading.dataTime->secsTo(reading.receivedAt)));
    } else {
        appendMember(out, u"data_time");
        out += "null";
        appendMember(out, u"data_age");
        out += "null";
    }
    appendMember(out, u"received_at");
    appendUtcTime(out, reading.receivedAt);
    out += '}';

    ReadingMessages messages{MqttMessage{topics.state(reading.uniqueCode), out, false, 0}, std::nullopt,
                             fingerprint};
    // The same cells as cellVoltages(): 1 ... cell_count, those with a voltage.
    const int count = int(std::clamp(cellCount, 0.0, double(maxCells)));
    QByteArray cells;
    int present = 0;
    for (int n = 1; n <= count; ++n) {
        if (!hasCell[size_t(n)])
            continue;
        ++present;
        cells += ",\"cell_" + QByteArray::number(n) + "\":";
        appendNumber(cells, cellVolts[size_t(n)]);
    }
    if (present > 0)
        messages.cells =
            MqttMessage{topics.cells(reading.uniqueCode),
                        "{\"cell_count\":" + QByteArray::number(present) + cells + '}', false, 0};
    return messages;
}

MqttMessage stateMessage(const MqttTopics& topics, const BatteryReading& reading) {
    return readingMessages(topics, reading).state;
}

std::optional<MqttMessage> cellsMessage(const MqttTopics& topics, const BatteryReading& reading) {
    return readingMessages(topics, reading).cells;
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
