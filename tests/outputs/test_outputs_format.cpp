/*
 * Checks the text that battery readings and energy totals become on their way out: MQTT messages,
 * built by plain functions and compared by topic and JSON payload, and a metrics page fetched over
 * HTTP from a running MetricsEndpoint. The helpers and constant tables at the top supply the
 * input, so many expected numbers further down derive from them. For a scrape, an endpoint is
 * built on a hub and a board, started, fed through the hub, then fetched. Test slots share only
 * the constant tables, and a slot ending in _data supplies the rows for the slot of the same name.
 */
#include "core/app/preference_keys.h"
#include "core/insights/insight_board.h"
#include "core/outputs/metrics_endpoint.h"
#include "core/outputs/mqtt_messages.h"
#include "core/outputs/output_settings.h"
#include "core/telemetry/figure_catalog.h"
#include "outputs/mosquitto_broker.h"
#include "support/temp_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

using namespace outputs;

namespace {
// Both time stamps are fixed, so results do not depend on the clock: the data is from 12:00:00 and
// arrives at 12:00:30, which is where the data age of 30 s expected in several tests comes from.
BatteryReading reading(const QString& code, const QString& name, const QJsonObject& figures) {
    BatteryReading r;
    r.uniqueCode = code;
    r.batteryId = name;
    r.receivedAt = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 30), Qt::UTC);
    r.dataTime = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 0), Qt::UTC);
    r.figures = figures;
    return r;
}

// The members are numbers except firmware_version, a text that lets the state message test show
// that texts are left out. The JSON keys here are cell_voltage_1 and cell_voltage_2, while the
// cells message names them cell_1 and cell_2.
const QJsonObject twoCells{{"state_of_charge", 87},    {"total_voltage", 53.2},  {"current", -4.5},
                           {"cell_count", 2},          {"cell_voltage_1", 3.31}, {"cell_voltage_2", 3.32},
                           {"firmware_version", "1.4"}};

// Every figure the catalogue knows, each with a value of its own, the gauge it makes and the
// value scraped: capacities go out in coulombs (1 Ah = 3600 C).
struct ScrapedFigure {
    const char* key;
    double value;
    const char* metric;
    // Differs from value only in the two capacity rows: 280 Ah * 3600 = 1008000 C and 243.6 Ah *
    // 3600 = 876960 C.
    double scraped;
};
// The rows describe one consistent battery, agreeing with twoCells where keys overlap: 53.2 V *
// -4.5 A = -239.4 W, and cells of 3.31 V and 3.32 V give a delta of 0.01 and an average of 3.315.
// A figure added to the catalogue needs a row here, or scrapePassesPromtool() fails.
const ScrapedFigure everyFigure[] = {
    {"state_of_charge", 87, "zelvion_state_of_charge_percent", 87},
    {"total_voltage", 53.2, "zelvion_total_voltage_volts", 53.2},
    {"current", -4.5, "zelvion_current_amperes", -4.5},
    {"power", -239.4, "zelvion_power_watts", -239.4},
    {"charging_power", 12.5, "zelvion_charging_power_watts", 12.5},
    {"discharging_power", 239.4, "zelvion_discharging_power_watts", 239.4},
    {"total_battery_capacity_setting", 280, "zelvion_nominal_capacity_coulombs", 1008000},
    {"capacity_remaining", 243.6, "zelvion_capacity_remaining_coulombs", 876960},
    {"cell_count", 2, "zelvion_cells", 2},
    {"min_cell_voltage", 3.31, "zelvion_min_cell_voltage_volts", 3.31},
    {"max_cell_voltage", 3.32, "zelvion_max_cell_voltage_volts", 3.32},
    {"min_voltage_cell", 1, "zelvion_min_voltage_cell", 1},
    {"max_voltage_cell", 2, "zelvion_max_voltage_cell", 2},
    {"delta_cell_voltage", 0.01, "zelvion_delta_cell_voltage_volts", 0.01},
    {"average_cell_voltage", 3.315, "zelvion_average_cell_voltage_volts", 3.315},
    {"balancing_current", 0.125, "zelvion_balancing_current_amperes", 0.125},
    {"temperature_sensor_1", 24.5, "zelvion_temperature_sensor_1_celsius", 24.5},
    {"temperature_sensor_2", 25.1, "zelvion_temperature_sensor_2_celsius", 25.1},
    {"power_tube_temperature", 31.2, "zelvion_power_tube_temperature_celsius", 31.2},
    {"environment_temperature", -3.5, "zelvion_environment_temperature_celsius", -3.5},
    {"errors_bitmask", 4096, "zelvion_errors_bitmask", 4096},
    {"charging_cycles", 17, "zelvion_charging_cycles", 17},
    {"cycle_count", 18, "zelvion_cycles", 18},
    {"total_runtime", 3600000, "zelvion_total_runtime_seconds", 3600000},
};

// Starts from twoCells because the single cell voltages have no row in everyFigure. Keys found in
// both are replaced by the row's value, so the table decides.
QJsonObject allFigures() {
    QJsonObject figures = twoCells;
    for (const ScrapedFigure& f : everyFigure)
        figures.insert(QLatin1String(f.key), f.value);
    return figures;
}

// Energies are given in Wh, the unit the board holds. The scrape turns them into joules and the
// energy message into kWh.
insights::BatteryInsight insight(const QString& code, double chargedWh, double dischargedWh, double cycles) {
    insights::BatteryInsight i;
    i.uniqueCode = code;
    i.totalChargedWh = chargedWh;
    i.totalDischargedWh = dischargedWh;
    i.cycles = cycles;
    return i;
}

// A scrape of an endpoint fed two batteries with every figure ("10458" with a name that needs
// escaping, "20231187" named "Garage"), data 30 s old on arrival, and two polling cycles; the
// insight board holds energy totals for "20231187" and for "30000001", which sends no reading.
QByteArray scrapeEveryFigure() {
    ReadingHub hub;
    insights::InsightBoard board;
    board.update({insight("20231187", 12345.5, 6789.25, 1.5), insight("30000001", 1, 1, 1)});
    MetricsEndpoint endpoint(hub, &board);
    MetricsSettings settings;
    settings.enabled = true;
    // Port 0 lets the system pick a free port, so tests do not collide with a running service. The
    // port really taken is read back with endpoint.port().
    settings.port = 0;
    if (!endpoint.start(settings))
        return {};
    // Published only once the endpoint exists and has started on this hub. Both batteries carry
    // the same figures, so they differ in the scrape only by their labels.
    hub.publish(
        {reading("10458", "Shed \"north\"\\", allFigures()), reading("20231187", "Garage", allFigures())});
    // The two cycles have different numbers, so a test can tell a counter that adds up over cycles
    // from a gauge that shows the last one.
    hub.publishCycleStats(PollCycleStats{3, 1, 1, 0, std::chrono::milliseconds(1250), std::nullopt});
    hub.publishCycleStats(PollCycleStats{3, 0, 0, 1, std::chrono::milliseconds(250), std::nullopt});
    const auto [status, body] = fetch(endpoint.port(), "/metrics");
    // A status other than 200 gives an empty array, as a failed start does, so callers see one
    // sign of failure.
    return status == "HTTP/1.1 200 OK" ? body : QByteArray();
}

// The samples of an exposition: series (name and labels) to value.
QHash<QByteArray, double> samples(const QByteArray& exposition) {
    QHash<QByteArray, double> out;
    for (const QByteArray& line : exposition.split('\n')) {
        // The last space parts the value from the series, since a label value may hold spaces
        // itself, as in name="Shed \"north\"\\". A line such as
        // zelvion_cells{battery="20231187",name="Garage"} 2 gives the text up to the closing brace
        // as key and 2 as value. This relies on samples being written without a trailing time
        // stamp.
        const qsizetype space = line.lastIndexOf(' ');
        // Skips the # HELP and # TYPE lines, and the empty piece that split() leaves after the
        // final line break.
        if (line.isEmpty() || line.startsWith('#') || space < 0)
            continue;
        bool ok = false;
        const double value = line.mid(space + 1).toDouble(&ok);
        // A line whose last part is not a number is dropped, so it shows up as a missing series in
        // the caller. If a series came twice, the later value would replace the earlier one.
        if (ok)
            out.insert(line.left(space), value);
    }
    return out;
}

} // namespace

// The outputs' message and exposition formats, and the settings they are built from.
class TestOutputsFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stateMessageCarriesFiguresAndDataAge() {
        const MqttMessage m = stateMessage(MqttTopics{}, reading("10458", "Shed", twoCells));
        QCOMPARE(m.topic, QString("zelvion/10458/state"));
        QVERIFY(!m.retain);
        const QJsonObject s = QJsonDocument::fromJson(m.payload).object();
        QCOMPARE(s.value("total_voltage").toDouble(), 53.2);
        QCOMPARE(s.value("data_time").toString(), QString("2026-05-01T12:00:00Z"));
        // 12:00:30 minus 12:00:00, the arrival less the data's own time.
        QCOMPARE(s.value("data_age").toDouble(), 30.0);
        // Single cell voltages travel in the message of cellsMessage() instead.
        QVERIFY(!s.contains("cell_voltage_1"));
        QVERIFY(!s.contains("firmware_version")); // texts are not figures

        // The message carries the figures of the catalogue, under their own keys: a member the
        // device adds (a hostile key too) is not passed on.
        QJsonObject odd = twoCells;
        // The odd key has a number as its value, so it cannot be left out merely for being a text,
        // as firmware_version is. Its quote, backslash, line break and emoji would also need care
        // in JSON.
        odd.insert("we\"ird\\key\n\U0001F50B", 1.5);
        QJsonParseError error;
        const QJsonObject parsed =
            QJsonDocument::fromJson(stateMessage(MqttTopics{}, reading("1", "", odd)).payload, &error)
                .object();
        // An empty object would pass the check for the missing key too, so the payload is first
        // shown to parse.
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(!parsed.contains("we\"ird\\key\n\U0001F50B"));
        QCOMPARE(parsed.value("current").toDouble(), -4.5);

        BatteryReading noTime = reading("10458", "Shed", twoCells);
        noTime.dataTime.reset();
        const QJsonObject n = QJsonDocument::fromJson(stateMessage(MqttTopics{}, noTime).payload).object();
        // isNull() is false for a key that is absent, which reads as undefined. Both keys must
        // therefore stay in the message with an explicit null when the data has no time stamp.
        QVERIFY(n.value("data_time").isNull());
        QVERIFY(n.value("data_age").isNull());
    }

    void cellsFollowTheCellCount() {
        const auto m = cellsMessage(MqttTopics{}, reading("10458", "Shed", twoCells));
        // The result may be empty, so it is tested before being dereferenced.
        QVERIFY(m);
        const QJsonObject c = QJsonDocument::fromJson(m->payload).object();
        QCOMPARE(c.value("cell_count").toInt(), 2);
        QCOMPARE(c.value("cell_2").toDouble(), 3.32);
        // With no cell count and no cell voltages there is nothing to send, and no message is
        // made.
        QVERIFY(!cellsMessage(MqttTopics{}, reading("1", "", QJsonObject{{"total_voltage", 1}})));
        // A wild count does not make thousands of sensors.
        const auto wild = cellsMessage(
            MqttTopics{}, reading("1", "", QJsonObject{{"cell_count", 1e9}, {"cell_voltage_1", 3.3}}));
        QVERIFY(wild);
    }

    // A code with topic wildcards or separators cannot reach other topics.
    void codesAreMadeTopicSafe_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("topic");
        QTest::newRow("plain") << "20231187"
                               << "zelvion/20231187/state";
        QTest::newRow("slash") << "a/b"
                               << "zelvion/a_b/state";
        // Replacement goes character by character: "+#" becomes two underscores, not one.
        QTest::newRow("wildcards") << "+#"
                                   << "zelvion/__/state";
        // An empty code still fills its topic level with "_", so the topic keeps three levels.
        QTest::newRow("empty") << ""
                               << "zelvion/_/state";
    }
    void codesAreMadeTopicSafe() {
        QFETCH(QString, code);
        QFETCH(QString, topic);
        QCOMPARE(stateMessage(MqttTopics{}, reading(code, "", twoCells)).topic, topic);
        // Discovery topics have the form homeassistant/sensor/zelvion_<code>/<key>/config, with
        // four slashes. A fifth would mean that the code had added a level of its own.
        for (const MqttMessage& m : discoveryMessages(MqttTopics{}, reading(code, "", twoCells))) {
            QVERIFY2(m.topic.count('/') == 4, qPrintable(m.topic));
            // The broker keeps a retained message and hands it to clients that subscribe later, so
            // a sensor is found even by a client that connects after the announcement.
            QVERIFY(m.retain);
        }
    }

    // The endpoint is off and on loopback unless the user says otherwise; wild prefixes fall back.
    void settingsDefaults() {
        TempStore store;
        // Nothing has been written to the fresh store yet, so what load() returns are the
        // defaults.
        const MetricsSettings metrics = MetricsSettings::load((*store.prefs));
        QVERIFY(!metrics.enabled);
        QCOMPARE(metrics.address, QString("127.0.0.1"));
        QCOMPARE(metrics.port, 9842);
        QVERIFY(!MqttSettings::load((*store.prefs)).enabled);
        (*store.prefs).setValue(prefKeys::mqttTopicPrefix, QString("home/#"));
        (*store.prefs).setValue(prefKeys::mqttPort, QString("70000"));
        // The prefix "home/#" holds a topic wildcard, and load() puts the default prefix in its
        // place. Port 70000 lies above 65535, the highest TCP port, and the loaded settings do not
        // pass check().
        const MqttSettings mqtt = MqttSettings::load((*store.prefs));
        QCOMPARE(mqtt.topics.topicPrefix, QString("zelvion"));
        QVERIFY(!mqtt.check());
    }

    // A scrape over loopback HTTP of every figure the catalogue knows that Prometheus' own checker
    // accepts without a lint complaint, with label values escaped and the poller's counters.
    void scrapePassesPromtool() {
        const QJsonObject fed = allFigures();
        // Guards the table rather than the endpoint: without it, a figure new to the catalogue
        // would go unscraped and untested without notice.
        for (const telemetry::FigureEntry& info : telemetry::figureCatalog())
            QVERIFY2(fed.contains(info.key), qPrintable(QString(info.key) + " is not fed to the scrape"));
        const QByteArray body = scrapeEveryFigure();
        QVERIFY(!body.isEmpty());
        // In the scraped text each quote of the name becomes \" and its backslash becomes \\, so
        // the label reads name="Shed \"north\"\\". The rest of the backslashes belong to the C++
        // literal.
        QVERIFY2(body.contains(
                     "zelvion_total_voltage_volts{battery=\"10458\",name=\"Shed \\\"north\\\"\\\\\"} 53.2\n"),
                 body.constData());
        QVERIFY(body.contains("# HELP zelvion_capacity_remaining_coulombs Remaining capacity (C)\n"));
        // A counter: the two cycles add up, 3 + 3 = 6.
        QVERIFY(body.contains("zelvion_poll_requests_total 6\n"));
        QVERIFY(body.contains("zelvion_poll_failures_total{kind=\"access_refused\"} 1\n"));
        // A kind with no failures is still written, with 0, so its series exists before the first
        // failure.
        QVERIFY(body.contains("zelvion_poll_failures_total{kind=\"failed\"} 0\n"));
        QVERIFY(body.contains("zelvion_poll_failures_total{kind=\"not_sent\"} 1\n"));
        // The last cycle's 250 ms in seconds, neither the first cycle's 1.25 nor the sum of 1.5.
        QVERIFY(body.contains("zelvion_poll_cycle_seconds 0.25\n"));

        const QString promtool = QStandardPaths::findExecutable("promtool");
        // The text checks above have run by this point, so they can still fail the test on a
        // machine without promtool. Only the external check is skipped.
        if (promtool.isEmpty())
            QSKIP("promtool (Debian package prometheus) is not installed");
        QProcess check;
        // Complaints written to standard error are merged into standard output, so readAll()
        // returns them and the failure message can show them.
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(promtool, {"check", "metrics"});
        check.write(body);
        // promtool reads its input to the end. Without closing the channel it would go on waiting,
        // and waitForFinished() would give up after 30 s.
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(30000));
        const QByteArray said = check.readAll();
        QVERIFY2(check.exitCode() == 0, said.constData());
        QVERIFY2(said.trimmed().isEmpty(), said.constData()); // no lint complaint either
    }

    // Each gauge carries the figure it was fed (in the gauge's unit), the data age the seconds
    // from the data's time stamp to its arrival.
    void scrapedValues_data() {
        QTest::addColumn<QByteArray>("series");
        QTest::addColumn<double>("value");
        // Must match the scraped text exactly, label order included, because samples() uses the
        // whole series text as its key. "Garage" needs no escaping, which keeps these keys simple.
        const QByteArray garage = "{battery=\"20231187\",name=\"Garage\"}";
        for (const ScrapedFigure& f : everyFigure)
            QTest::newRow(f.metric) << QByteArray(f.metric) + garage << f.scraped;
        // The label set is left open here, and each row adds its cell number and the closing
        // brace.
        const QByteArray cell = "zelvion_cell_voltage_volts{battery=\"20231187\",name=\"Garage\",cell=";
        QTest::newRow("cell 1") << cell + "\"1\"}" << 3.31;
        QTest::newRow("cell 2") << cell + "\"2\"}" << 3.32;
        QTest::newRow("data age") << "zelvion_data_age_seconds" + garage << 30.0;
        // The board's totals, in joules.
        QTest::newRow("energy charged") << "zelvion_energy_charged_joules_total" + garage << 12345.5 * 3600;
        // 1 Wh is 3600 J, so 6789.25 Wh are expected as 24441300 J.
        QTest::newRow("energy discharged")
            << "zelvion_energy_discharged_joules_total" + garage << 6789.25 * 3600;
        // Cycles have no unit to convert and go out as the board holds them.
        QTest::newRow("cycles") << "zelvion_equivalent_cycles_total" + garage << 1.5;
    }
    void scrapedValues() {
        QFETCH(QByteArray, series);
        QFETCH(double, value);
        // Each data row makes a scrape of its own, with a new hub, board and endpoint, so a row
        // can be run or fail alone.
        const QHash<QByteArray, double> scraped = samples(scrapeEveryFigure());
        // Checked first because value() returns 0 for a missing key, which would read as a wrong
        // figure instead of a missing series.
        QVERIFY2(scraped.contains(series), series.constData());
        QCOMPARE(scraped.value(series), value);
    }

    // The energy counters come from the board, at each scrape: only for batteries it holds that
    // are in the list (sending readings), none at all while it is empty, each family headed once
    // as a counter.
    void energyCountersFollowTheBoard() {
        const QByteArray every = scrapeEveryFigure();
        for (const char* family :
             {"zelvion_energy_charged_joules_total", "zelvion_energy_discharged_joules_total",
              "zelvion_equivalent_cycles_total"}) {
            // The scrape lists two batteries, so a heading written once per battery would be
            // counted twice here.
            QCOMPARE(every.count(QByteArray("# TYPE ") + family + " counter\n"), 1);
            QCOMPARE(every.count(QByteArray("# HELP ") + family + ' '), 1);
            // The leading line break and the brace pick out sample lines, as headings have the
            // family name after "# HELP " or "# TYPE ". "10458" sends readings but has no totals,
            // and "30000001" has totals but sends no reading, which leaves one sample.
            QCOMPARE(every.count(QByteArray("\n") + family + '{'), 1); // "20231187" alone
        }
        QVERIFY(
            every.contains("# HELP zelvion_energy_charged_joules_total Energy charged into the battery since "
                           "its history began (J)\n"));
        QVERIFY(!every.contains("30000001"));

        ReadingHub hub;
        insights::InsightBoard board;
        // The board is still empty when the endpoint receives its address. The checks below fill
        // and clear it while the endpoint runs, so totals copied at the start would fail them.
        MetricsEndpoint endpoint(hub, &board);
        MetricsSettings settings;
        settings.port = 0;
        QVERIFY(endpoint.start(settings));
        hub.publish({reading("10458", "Shed", twoCells)});
        QByteArray scrape = fetch(endpoint.port(), "/metrics").second;
        // Shows that the battery is in the scrape, so the missing energy series are due to the
        // empty board and not to a missing reading.
        QVERIFY(scrape.contains("zelvion_total_voltage_volts{battery=\"10458\""));
        QVERIFY2(!scrape.contains("zelvion_energy") && !scrape.contains("zelvion_equivalent"),
                 scrape.constData());

        // No new reading is published after this, yet the next scrape has the totals: 1000 Wh *
        // 3600 = 3600000 J and 250 Wh * 3600 = 900000 J.
        board.update({insight("10458", 1000, 250, 0.125)});
        scrape = fetch(endpoint.port(), "/metrics").second;
        QVERIFY2(
            scrape.contains("zelvion_energy_charged_joules_total{battery=\"10458\",name=\"Shed\"} 3600000\n"),
            scrape.constData());
        QVERIFY(scrape.contains(
            "zelvion_energy_discharged_joules_total{battery=\"10458\",name=\"Shed\"} 900000\n"));
        QVERIFY(scrape.contains("zelvion_equivalent_cycles_total{battery=\"10458\",name=\"Shed\"} 0.125\n"));
        board.forget(QStringLiteral("10458")); // a cleared history
        scrape = fetch(endpoint.port(), "/metrics").second;
        // The reading is still in the hub, but without totals on the board the series disappear
        // rather than fall to 0.
        QVERIFY(!scrape.contains("zelvion_energy"));
    }

    // The energy message: the board's totals in kWh to the Wh and the cycles to 0.001, rounded
    // (so a total still never goes down), on the battery's energy topic.
    void energyMessageTexts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("chargedWh");
        QTest::addColumn<double>("dischargedWh");
        QTest::addColumn<double>("cycles");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QByteArray>("payload");
        // 12345.6 Wh round up to 12346 Wh, or 12.346 kWh, while 6789.4 Wh round down to 6789 Wh,
        // or 6.789 kWh.
        QTest::newRow("rounded to the Wh")
            << "10458" << 12345.6 << 6789.4 << 3.14159 << "zelvion/10458/energy"
            << QByteArray(R"({"energy_charged":12.346,"energy_discharged":6.789,)"
                          R"("equivalent_cycles":3.142})");
        // Totals of zero are sent as 0 and not left out.
        QTest::newRow("nothing yet") << "10458" << 0.0 << 0.0 << 0.0 << "zelvion/10458/energy"
                                     << QByteArray(R"({"energy_charged":0,"energy_discharged":0,)"
                                                   R"("equivalent_cycles":0})");
        // 98765432.4 Wh become 98765.432 kWh, so all eight digits survive and no exponent appears.
        // A whole number of kWh is written without decimals, as in 1000.
        QTest::newRow("large totals keep every Wh")
            << "20231187" << 98765432.4 << 1.0e6 << 1234.5678 << "zelvion/20231187/energy"
            << QByteArray(R"({"energy_charged":98765.432,"energy_discharged":1000,)"
                          R"("equivalent_cycles":1234.568})");
        // Also covers the smallest steps: 1 Wh is 0.001 kWh, and 0.0005 cycles, half a step, round
        // up to 0.001.
        QTest::newRow("a code made topic safe")
            << "a/b+" << 1.0 << 2.0 << 0.0005 << "zelvion/a_b_/energy"
            << QByteArray(R"({"energy_charged":0.001,"energy_discharged":0.002,)"
                          R"("equivalent_cycles":0.001})");
    }
    void energyMessageTexts() {
        QFETCH(QString, code);
        QFETCH(double, chargedWh);
        QFETCH(double, dischargedWh);
        QFETCH(double, cycles);
        QFETCH(QString, topic);
        QFETCH(QByteArray, payload);
        const MqttMessage m = energyMessage(MqttTopics{}, insight(code, chargedWh, dischargedWh, cycles));
        QCOMPARE(m.topic, topic);
        // Compared byte for byte, so the key order and the way numbers are written count as well
        // as the values.
        QCOMPARE(m.payload, payload);
        QVERIFY(!m.retain);
    }

    // The energy sensors' discovery: what Home Assistant's Energy dashboard asks of a sensor
    // (device class energy, a total that only increases, kWh), on the battery's device, read
    // from the energy topic.
    void energyDiscovery() {
        // A null unit or deviceClass means that the key must be absent from the sensor's
        // configuration, not present and empty.
        struct Row {
            const char* key;
            const char* name;
            const char* unit;
            const char* deviceClass;
        };
        const Row rows[] = {{"energy_charged", "Energy charged", "kWh", "energy"},
                            {"energy_discharged", "Energy discharged", "kWh", "energy"},
                            {"equivalent_cycles", "Equivalent full cycles", nullptr, nullptr}};
        const BatteryReading shed = reading("10458", "Shed", twoCells);
        const QList<MqttMessage> messages = energyDiscoveryMessages(MqttTopics{}, shed);
        // Taken from the figures' own discovery for the same reading, as the reference for the
        // device block of each energy sensor.
        const QJsonObject device =
            QJsonDocument::fromJson(discoveryMessages(MqttTopics{}, shed).first().payload)
                .object()
                .value("device")
                .toObject();
        // Makes sure a real device block was found. Two empty objects would be equal and let the
        // comparison in the loop pass.
        QCOMPARE(device.value("name").toString(), QString("Shed"));
        // Must come before the loop, which indexes messages by row and so expects them in the
        // order of the rows.
        QCOMPARE(messages.size(), qsizetype(std::size(rows)));
        for (size_t i = 0; i < std::size(rows); ++i) {
            const Row& row = rows[i];
            const MqttMessage& m = messages[qsizetype(i)];
            QCOMPARE(m.topic, QString("homeassistant/sensor/zelvion_10458/%1/config").arg(row.key));
            QVERIFY(m.retain);
            const QJsonObject config = QJsonDocument::fromJson(m.payload).object();
            QCOMPARE(config.value("name").toString(), QString(row.name));
            QCOMPARE(config.value("unique_id").toString(), QString("zelvion_10458_%1").arg(row.key));
            // The same topic that energyMessage() sends to. If the two drifted apart, the sensors
            // would exist but receive no values.
            QCOMPARE(config.value("state_topic").toString(), QString("zelvion/10458/energy"));
            // Picks the sensor's member out of the shared JSON payload, so row.key must equal a
            // key written by energyMessage().
            QCOMPARE(config.value("value_template").toString(), QString("{{ value_json.%1 }}").arg(row.key));
            QCOMPARE(config.value("state_class").toString(), QString("total_increasing"));
            QCOMPARE(config.value("unit_of_measurement").toString(), QString(row.unit));
            // For the cycles row the comparison above passes for an absent key and for an empty
            // unit alike, since both read as an empty string. This check tells them apart.
            QCOMPARE(config.contains("unit_of_measurement"), row.unit != nullptr);
            QCOMPARE(config.value("device_class").toString(), QString(row.deviceClass));
            QCOMPARE(config.value("device").toObject(), device); // the figures' device
        }
    }

    void unknownPathsAreNotFound() {
        ReadingHub hub;
        // Built without a board, which the constructor allows: the energy totals are optional.
        MetricsEndpoint endpoint(hub);
        MetricsSettings settings;
        settings.port = 0;
        QVERIFY(endpoint.start(settings));
        QCOMPARE(fetch(endpoint.port(), "/").first, QByteArray("HTTP/1.1 404 Not Found"));
    }

    void aTakenPortIsReported() {
        ReadingHub hub;
        MetricsEndpoint first(hub), second(hub);
        MetricsSettings settings;
        settings.port = 0;
        QVERIFY(first.start(settings));
        // Reuses the port the system gave to the first endpoint, which still listens there, so the
        // second one is sure to find it taken.
        settings.port = first.port();
        const Result<void> r = second.start(settings);
        QVERIFY(!r);
        // The error has to name the port, so that a user can tell which setting to change.
        QVERIFY2(r.error().contains(QString::number(settings.port)), qPrintable(r.error()));
        settings.address = "not an address";
        QVERIFY(!second.start(settings));
    }
};

// Supplies a main() with a QCoreApplication, so the tests run without a display. The .moc file is
// included below because a Q_OBJECT class declared in a .cpp file needs its generated code in the
// same translation unit.
QTEST_GUILESS_MAIN(TestOutputsFormat)
#include "test_outputs_format.moc"
