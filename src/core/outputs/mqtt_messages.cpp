/*
 * Turns battery readings, energy counters and notifications into MQTT topics and JSON payloads,
 * ready for a caller to send. readingPayloads() writes the frequent texts through JsonWriter, and
 * readingMessages() puts them under a battery's topics. The discovery messages, built by
 * sensorConfig(), point at those same topics and name the JSON keys inside them, so a key renamed
 * on one side must be renamed on the other. Nothing is kept between calls: the key fingerprint
 * handed back with the payloads is what lets a caller notice that discovery is due again.
 */
#include "core/outputs/mqtt_messages.h"

#include "core/telemetry/figure_catalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace outputs {

// Swaps each character outside ASCII letters, digits, '-' and '_' for one underscore, so "AB 1/x"
// becomes "AB_1_x". A '/' in a code therefore cannot add a topic level, and the MQTT wildcards '+'
// and '#' cannot get into a topic.
QString topicSafe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_';
        out.append(plain ? c : QChar(u'_'));
    }
    // An empty code still fills its place, so the topic has no empty level.
    return out.isEmpty() ? QStringLiteral("_") : out;
}

namespace {
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Converting to UTC first makes the ISO text end in 'Z'; fractions of a second are dropped.
QString utcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

// Writes the state and cells messages, which go out after every poll: straight into a byte
// string rather than through QJsonDocument or QByteArray's appends (each a call into Qt).
class JsonWriter {
public:
    // The size is only a first allocation that spares regrowth while writing; longer text still
    // fits.
    explicit JsonWriter(size_t reserve) { m_out.reserve(reserve); }

    void open() { m_out += '{'; }
    void close() { m_out += '}'; }
    // `"key":`, with the comma before it where one is due.
    void member(QStringView key) {
        // A size of 1 means only the opening brace is there, so the first member gets no comma.
        // This relies on open() having been called before it.
        if (m_out.size() > 1)
            m_out += ',';
        string(key);
        m_out += ':';
    }
    // The key is copied without escaping, unlike the QStringView overload, so it must hold no
    // quotes, backslashes or control characters.
    void member(std::string_view key) {
        if (m_out.size() > 1)
            m_out += ',';
        m_out += '"';
        m_out += key;
        m_out += "\":";
    }
    // The value has to be finite: to_chars would write "nan" or "inf", which JSON does not know.
    // readingPayloads() skips such figures and energyMessage() turns them into 0. to_chars also
    // ignores the locale, so the decimal separator is always a point.
    void number(double v) {
        char text[32];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, v); // shortest that reads back
        m_out.append(text, ec == std::errc() ? end : text);
    }
    void integer(long long v) {
        // The longest 64-bit value, with its sign, takes 20 characters.
        char text[24];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
        m_out.append(text, ec == std::errc() ? end : text);
    }
    void null() { m_out += "null"; }
    // ISO 8601 in UTC, quoted: utcText() without QDateTime's time zone work.
    void utcTime(const QDateTime& time) {
        using namespace std::chrono;
        const sys_time<milliseconds> at{milliseconds(time.toMSecsSinceEpoch())};
        // floor, unlike a plain cast, rounds towards the past, so the time within the day is never
        // negative even before 1970: -1 ms falls on 1969-12-31 and leaves 86399 whole seconds,
        // 23:59:59.
        const sys_days day = floor<days>(at);
        const year_month_day date{day};
        const int y = int(date.year());
        // The template below has room for exactly four year digits; other years take the slower
        // way through utcText().
        if (y < 0 || y > 9999) {
            const QByteArray text = utcText(time).toLatin1();
            m_out += '"';
            m_out.append(text.constData(), size_t(text.size()));
            m_out += '"';
            return;
        }
        const long long secs = duration_cast<seconds>(at - day).count();
        // The positions passed to two() count the opening quote as 0, so the year starts at 1, the
        // month at 6 and the hour at 12. With secs = 47049 the time comes out as 47049 / 3600 =
        // 13, 784 % 60 = 4 and 47049 % 60 = 9, so 13:04:09.
        char text[] = "\"0000-00-00T00:00:00Z\"";
        const auto two = [&text](int pos, long long v) {
            text[pos] = char('0' + v / 10);
            text[pos + 1] = char('0' + v % 10);
        };
        two(1, y / 100);
        two(3, y % 100);
        two(6, unsigned(date.month()));
        two(9, unsigned(date.day()));
        two(12, secs / 3600);
        two(15, secs / 60 % 60);
        two(18, secs % 60);
        // One less than the array size leaves out the terminating zero; both quotes are part of
        // the template.
        m_out.append(text, sizeof text - 1);
    }
    void string(QStringView text) {
        m_out += '"';
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            if (u == u'"' || u == u'\\') {
                m_out += '\\';
                m_out += char(u);
            } else if (u < 0x20) {
                m_out += "\\u00";
                m_out += "0123456789abcdef"[u >> 4];
                m_out += "0123456789abcdef"[u & 0xf];
            } else if (u < 0x80) {
                m_out += char(u);
            } else { // a run of non-ASCII characters, surrogate pairs kept whole
                // Both halves of a surrogate pair are above 0x80 and so land in the same run;
                // converted one by one, neither half would be a valid character.
                qsizetype end = i;
                while (end < text.size() && text[end].unicode() >= 0x80)
                    ++end;
                const QByteArray utf8 = text.mid(i, end - i).toUtf8();
                m_out.append(utf8.constData(), size_t(utf8.size()));
                // The loop's own ++i then moves on to the first character after the run.
                i = end - 1;
            }
        }
        m_out += '"';
    }
    bool isEmpty() const { return m_out.size() <= 1; }
    QByteArray bytes() const { return QByteArray(m_out.data(), qsizetype(m_out.size())); }

private:
    std::string m_out;
};

// The identifier depends on the battery's code alone, so sensors of one battery share a device
// however it is named. Without a battery id the code serves as the name.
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

// Builds the retained announcement of one sensor, so a subscriber that connects later still
// receives it. valueKey must be a member of the JSON sent to stateTopic. With code "AB 1", object
// key "data_age" and prefix "p" the topic is p/sensor/zelvion_AB_1/data_age/config.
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
        // Available while the app is connected and the battery is still in its list.
        {QStringLiteral("availability"),
         QJsonArray{QJsonObject{{QStringLiteral("topic"), topics.availability()},
                                {QStringLiteral("payload_available"), QStringLiteral("online")},
                                {QStringLiteral("payload_not_available"), QStringLiteral("offline")}},
                    QJsonObject{{QStringLiteral("topic"), topics.batteryAvailability(reading.uniqueCode)},
                                {QStringLiteral("payload_available"), QStringLiteral("online")},
                                {QStringLiteral("payload_not_available"), QStringLiteral("offline")}}}},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
        {QStringLiteral("device"), deviceOf(reading)},
    };
    // Empty attributes are left out rather than sent as empty strings; the equivalent cycles, for
    // one, have neither a unit nor a device class.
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

// Takes the battery's code as it is and cleans it here, as the other per-battery topics do, so
// callers need not clean it first.
QString MqttTopics::state(const QString& code) const {
    return QStringLiteral("%1/%2/state").arg(topicPrefix, topicSafe(code));
}

QString MqttTopics::cells(const QString& code) const {
    return QStringLiteral("%1/%2/cells").arg(topicPrefix, topicSafe(code));
}

QString MqttTopics::energy(const QString& code) const {
    return QStringLiteral("%1/%2/energy").arg(topicPrefix, topicSafe(code));
}

QString MqttTopics::batteryAvailability(const QString& code) const {
    return QStringLiteral("%1/%2/availability").arg(topicPrefix, topicSafe(code));
}

// Builds the state text, and the cells text when the reading has cell voltages. Times and data age
// stay out of the fingerprint because their keys are in every state message.
ReadingPayloads readingPayloads(const BatteryReading& reading) {
    const telemetry::Figures& figures = reading.figures;
    ReadingPayloads payloads;
    // Which figures and cells the reading has: discovery is sent again when that changes.
    size_t fingerprint = 0;
    JsonWriter state(1024);
    state.open();
    for (const telemetry::FigureEntry& info : telemetry::figureCatalog()) {
        const QJsonValue& value = figures.value(info.id);
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            continue;
        // The previous result is the seed, so the fingerprint depends on which figures are present
        // and on their order, not on their values: a new voltage leaves it alone, while a figure
        // that appears or vanishes changes it.
        fingerprint = qHash(int(info.id), fingerprint);
        state.member(std::string_view(info.key.data(), size_t(info.key.size())));
        state.number(value.toDouble());
    }
    state.member(std::string_view("data_time"));
    // Without a valid data time both keys are still written, as null, so the data age sensor finds
    // its key in every message. The age runs from the data time to the receipt: 12:00:00 to
    // 12:00:45 gives 45.
    if (reading.dataTime && reading.dataTime->isValid()) {
        state.utcTime(*reading.dataTime);
        state.member(std::string_view("data_age"));
        state.integer(reading.dataTime->secsTo(reading.receivedAt));
    } else {
        state.null();
        state.member(std::string_view("data_age"));
        state.null();
    }
    state.member(std::string_view("received_at"));
    state.utcTime(reading.receivedAt);
    state.close();
    payloads.state = state.bytes();

    const QList<telemetry::CellVoltage> cellVoltages = figures.cellVoltages();
    // The minus sign keeps cell numbers apart from the figure ids hashed above: cell 3 goes in as
    // -3, not as 3.
    for (const telemetry::CellVoltage& cell : cellVoltages)
        fingerprint = qHash(-cell.number, fingerprint);
    payloads.keyFingerprint = fingerprint;
    if (!cellVoltages.isEmpty()) {
        JsonWriter cells(512);
        cells.open();
        const QLatin1String countKey = telemetry::figureEntry(telemetry::FigureId::cellCount).key;
        cells.member(std::string_view(countKey.data(), size_t(countKey.size())));
        cells.integer(cellVoltages.size());
        // The digits are written over and over from index 5, behind "cell_". What a longer number
        // left behind does no harm, because the key's length comes from `end`: cell 12 gives 7
        // characters. The 11 places left hold any 32-bit number with its sign.
        char key[16] = "cell_";
        for (const telemetry::CellVoltage& cell : cellVoltages) {
            const char* end = std::to_chars(key + 5, key + sizeof key, cell.number).ptr;
            cells.member(std::string_view(key, size_t(end - key)));
            cells.number(cell.volts);
        }
        cells.close();
        payloads.cells = cells.bytes();
    }
    return payloads;
}

// Neither message is retained and both go out at QoS 0, since the next poll brings fresh values.
// Without cell voltages `cells` stays empty.
ReadingMessages readingMessages(const MqttTopics& topics, const BatteryReading& reading) {
    ReadingPayloads payloads = readingPayloads(reading);
    ReadingMessages messages{MqttMessage{topics.state(reading.uniqueCode), payloads.state, false, 0},
                             std::nullopt, payloads.keyFingerprint};
    if (payloads.cells)
        messages.cells = MqttMessage{topics.cells(reading.uniqueCode), *payloads.cells, false, 0};
    return messages;
}

// This and cellsMessage() build both payloads and drop one, so a caller that needs both should
// call readingMessages() once.
MqttMessage stateMessage(const MqttTopics& topics, const BatteryReading& reading) {
    return readingMessages(topics, reading).state;
}

std::optional<MqttMessage> cellsMessage(const MqttTopics& topics, const BatteryReading& reading) {
    return readingMessages(topics, reading).cells;
}

QList<MqttMessage> discoveryMessages(const MqttTopics& topics, const BatteryReading& reading) {
    QList<MqttMessage> messages;
    const QString stateTopic = topics.state(reading.uniqueCode);
    for (const telemetry::FigureEntry& info : telemetry::figureCatalog()) {
        if (!reading.figures.value(info.id).isDouble())
            continue;
        messages.append(sensorConfig(topics, reading, info.key, info.label, stateTopic, info.key, info.unit,
                                     info.deviceClass, info.stateClass));
    }
    // Announced whatever the reading holds, because the state message always has this key.
    messages.append(sensorConfig(topics, reading, QStringLiteral("data_age"), QStringLiteral("Data age"),
                                 stateTopic, QStringLiteral("data_age"), QStringLiteral("s"),
                                 QStringLiteral("duration"), QStringLiteral("measurement")));
    const QString cellsTopic = topics.cells(reading.uniqueCode);
    for (const telemetry::CellVoltage& cell : reading.figures.cellVoltages()) {
        // Must match the key that readingPayloads() writes for the same cell.
        const QString key = QStringLiteral("cell_%1").arg(cell.number);
        messages.append(sensorConfig(topics, reading, key, QStringLiteral("Cell %1 voltage").arg(cell.number),
                                     cellsTopic, key, QStringLiteral("V"), QStringLiteral("voltage"),
                                     QStringLiteral("measurement")));
    }
    return messages;
}

MqttMessage energyMessage(const MqttTopics& topics, const insights::BatteryInsight& insight) {
    // Rounded, not cut: a rounded counter still never goes down.
    const auto rounded = [](double value, double step) {
        // A value that is not finite becomes 0, because JSON has no form for it.
        return std::isfinite(value) ? std::round(value / step) * step : 0.0;
    };
    JsonWriter json(128);
    json.open();
    json.member(std::string_view("energy_charged"));
    // Rounds to whole watt-hours before converting to kWh, which keeps the text to three decimals
    // at most: 12345.6 Wh becomes 12346 and is sent as 12.346. The cycles reach three decimals the
    // same way, 1.23456 becoming 1.235.
    json.number(rounded(insight.totalChargedWh, 1) / 1000);
    json.member(std::string_view("energy_discharged"));
    json.number(rounded(insight.totalDischargedWh, 1) / 1000);
    json.member(std::string_view("equivalent_cycles"));
    json.number(rounded(insight.cycles * 1000, 1) / 1000);
    json.close();
    return MqttMessage{topics.energy(insight.uniqueCode), json.bytes(), false, 0};
}

// Announces the three counters of energyMessage(), whose keys and topic these must match. They are
// separate from discoveryMessages() because their values come from the insight, not from the
// reading, which only supplies the code and the device here.
QList<MqttMessage> energyDiscoveryMessages(const MqttTopics& topics, const BatteryReading& reading) {
    const QString energyTopic = topics.energy(reading.uniqueCode);
    const QString energy = QStringLiteral("energy"), increasing = QStringLiteral("total_increasing");
    return {
        sensorConfig(topics, reading, QStringLiteral("energy_charged"), QStringLiteral("Energy charged"),
                     energyTopic, QStringLiteral("energy_charged"), QStringLiteral("kWh"), energy,
                     increasing),
        sensorConfig(topics, reading, QStringLiteral("energy_discharged"),
                     QStringLiteral("Energy discharged"), energyTopic, QStringLiteral("energy_discharged"),
                     QStringLiteral("kWh"), energy, increasing),
        sensorConfig(topics, reading, QStringLiteral("equivalent_cycles"),
                     QStringLiteral("Equivalent full cycles"), energyTopic,
                     QStringLiteral("equivalent_cycles"), QString(), QString(), increasing),
    };
}

// Sent at QoS 1, so the broker acknowledges it, but not retained: a subscriber that connects later
// is not shown an old notification as if it were new.
MqttMessage notificationMessage(const MqttTopics& topics, const QString& title, const QString& body,
                                const QDateTime& at) {
    const QJsonObject message{{QStringLiteral("title"), title},
                              {QStringLiteral("body"), body},
                              {QStringLiteral("time"), utcText(at)}};
    return MqttMessage{topics.notifications(), compact(message), false, 1};
}

} // namespace outputs
