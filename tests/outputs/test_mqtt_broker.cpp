#include "core/app/app_globals.h"
#include "core/insights/insight_board.h"
#include "core/outputs/metrics_endpoint.h"
#include "core/outputs/mosquitto_transport.h"
#include "core/outputs/mqtt_publisher.h"
#include "core/telemetry/dashboard_poller.h"
#include "outputs/mosquitto_broker.h"
#include "support/battery_configs.h"
#include "support/recording_rules.h"
#include "support/result_checks.h"
#include "support/sim_world.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace std::chrono_literals;

#define VERIFY_OK(expr)                                                                                      \
    do {                                                                                                     \
        const auto r_ = (expr);                                                                              \
        QVERIFY_RESULT(r_);                                                                                  \
    } while (false)
using outputs::MqttPublisher;
using outputs::MqttSettings;
using outputs::MqttStatus;

namespace {
QJsonObject json(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}
} // namespace

// The MQTT output against a real Mosquitto broker on loopback, fed by the dashboard's polling
// cycle against the simulator.
class TestMqttBroker : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    std::unique_ptr<DashboardPoller> poller;
    std::unique_ptr<MqttPublisher> publisher;
    std::unique_ptr<MosquittoBroker> broker;

    void startPolling() {
        world->storeBatteries({savedBattery("10458", "Shed"), savedBattery("20231187", "Garage")});
        world->env->globals().loadBatteryConfigs();
        poller = std::make_unique<DashboardPoller>(world->services());
        poller->setFetchPeriod(400ms);
        poller->setRequestTimeout(2000ms);
        poller->initializeBatteryStates();
        poller->startDataFetching();
    }

    void startPublisher(const MqttSettings& settings, const QString& password = {}) {
        publisher = std::make_unique<MqttPublisher>(
            world->env->readings(), world->env->clock(),
            [] {
                auto t = std::make_unique<outputs::MosquittoTransport>();
                t->setBackoff(100, 400);
                return t;
            },
            &world->env->insights());
        publisher->start(settings, password);
    }

    MqttSettings settingsFor(quint16 port) {
        MqttSettings s;
        s.enabled = true;
        s.host = "127.0.0.1";
        s.port = port;
        return s;
    }

    bool waitForState(MqttStatus::State state, int ms = 10000) {
        return QTest::qWaitFor([&] { return publisher->status().state == state; }, ms);
    }

private Q_SLOTS:
    void init() {
        world = std::make_unique<SimWorld>();
        world->rules = std::make_unique<RecordingRules>();
        const auto started = world->start();
        QVERIFY_RESULT(started);
        broker = std::make_unique<MosquittoBroker>();
    }
    void cleanup() {
        poller.reset();
        publisher.reset();
        broker.reset();
        world.reset();
    }

    // Home Assistant finds every sensor from the retained configuration, with its unit and
    // classes, on one device per battery; a state message follows every poll.
    void discoveryIsRetainedAndStateFollowsEveryPoll() {
        const auto up = broker->start();
        QVERIFY_RESULT(up);
        startPublisher(settingsFor(broker->port));
        QVERIFY(waitForState(MqttStatus::State::connected));
        Subscriber live;
        VERIFY_OK(live.open(broker->port, "zelvion/#"));
        startPolling();
        QVERIFY(live.waitFor("zelvion/10458/state", 3));
        const QJsonObject state = json(live.on("zelvion/10458/state").last().payload);
        QVERIFY(state.value("state_of_charge").isDouble());
        QVERIFY(state.value("total_voltage").isDouble());
        QVERIFY2(state.value("data_time").isString(),
                 live.on("zelvion/10458/state").last().payload.constData());
        QVERIFY(state.value("data_age").isDouble());
        QVERIFY(!state.contains("cell_voltage_1")); // the cells have their own message
        QVERIFY(live.waitFor("zelvion/10458/cells"));
        const QJsonObject cells = json(live.on("zelvion/10458/cells").last().payload);
        QVERIFY(cells.value("cell_count").toInt() > 0);
        QVERIFY(cells.value("cell_1").isDouble());
        QVERIFY(publisher->status().lastPublish.has_value());
        // No history is recorded here, so the insight board stays empty: no energy sensors that
        // would never have a value.
        QVERIFY(live.on("zelvion/10458/energy").isEmpty());

        // A client that comes later gets the configuration as retained messages.
        Subscriber late;
        VERIFY_OK(late.open(broker->port, "homeassistant/#"));
        const QString voltageTopic = "homeassistant/sensor/zelvion_10458/total_voltage/config";
        QVERIFY(late.waitFor(voltageTopic));
        QVERIFY(late.on(voltageTopic).first().retain);
        struct Row {
            const char* key;
            const char* unit;
            const char* deviceClass;
            const char* stateClass;
        };
        const Row rows[] = {
            {"total_voltage", "V", "voltage", "measurement"},
            {"state_of_charge", "%", "battery", "measurement"},
            {"current", "A", "current", "measurement"},
            {"power", "W", "power", "measurement"},
            {"data_age", "s", "duration", "measurement"},
            {"cell_1", "V", "voltage", "measurement"},
        };
        for (const Row& row : rows) {
            const QString topic = QString("homeassistant/sensor/zelvion_10458/%1/config").arg(row.key);
            QVERIFY2(late.waitFor(topic), row.key);
            const QJsonObject config = json(late.on(topic).first().payload);
            QCOMPARE(config.value("unit_of_measurement").toString(), QString::fromUtf8(row.unit));
            QCOMPARE(config.value("device_class").toString(), QString::fromUtf8(row.deviceClass));
            QCOMPARE(config.value("state_class").toString(), QString::fromUtf8(row.stateClass));
            const QJsonArray availability = config.value("availability").toArray();
            QCOMPARE(availability.size(), 2);
            QCOMPARE(availability.at(0).toObject().value("topic").toString(),
                     QString("zelvion/availability"));
            QCOMPARE(availability.at(1).toObject().value("topic").toString(),
                     QString("zelvion/10458/availability"));
            QCOMPARE(config.value("availability_mode").toString(), QString("all"));
            QCOMPARE(config.value("device").toObject().value("name").toString(), QString("Shed"));
            QCOMPARE(config.value("device").toObject().value("identifiers").toArray().first().toString(),
                     QString("zelvion_10458"));
        }
        for (const Subscriber::Message& m : late.messages())
            QVERIFY2(!m.topic.contains("energy") && !m.topic.contains("equivalent_cycles"),
                     qPrintable(m.topic));
        const QJsonObject voltage = json(late.on(voltageTopic).first().payload);
        QCOMPARE(voltage.value("state_topic").toString(), QString("zelvion/10458/state"));
        QCOMPARE(voltage.value("value_template").toString(), QString("{{ value_json.total_voltage }}"));
        const QJsonObject cellConfig =
            json(late.on("homeassistant/sensor/zelvion_10458/cell_1/config").first().payload);
        QCOMPARE(cellConfig.value("state_topic").toString(), QString("zelvion/10458/cells"));
        // The second battery is a device of its own.
        const QString other = "homeassistant/sensor/zelvion_20231187/total_voltage/config";
        QVERIFY(late.waitFor(other));
        QCOMPARE(json(late.on(other).first().payload).value("device").toObject().value("name").toString(),
                 QString("Garage"));

        Subscriber availability;
        VERIFY_OK(availability.open(broker->port, "zelvion/availability"));
        QVERIFY(availability.waitFor("zelvion/availability"));
        QCOMPARE(availability.on("zelvion/availability").first().payload, QByteArray("online"));

        // Leaving says "offline", retained, for whoever looks later.
        publisher->stop();
        QVERIFY(availability.waitFor("zelvion/availability", 2));
        QCOMPARE(availability.on("zelvion/availability").last().payload, QByteArray("offline"));
        QCOMPARE(publisher->status().state, MqttStatus::State::off);
    }

    // A broker that goes away costs a status line; when it is back, the publisher reconnects and
    // announces everything again (this broker forgets retained messages on a restart).
    void brokerRestartReconnectsAndRepublishes() {
        VERIFY_OK(broker->start());
        startPublisher(settingsFor(broker->port));
        startPolling();
        QVERIFY(waitForState(MqttStatus::State::connected));
        QSignalSpy cycles(poller.get(), &DashboardPoller::cycleFinished);
        broker->stop();
        QVERIFY(waitForState(MqttStatus::State::failed));
        QVERIFY2(publisher->status().text().startsWith("Not connected: "),
                 qPrintable(publisher->status().text()));
        QVERIFY(cycles.wait(5000)); // polling goes on without the broker
        const int during = int(cycles.size());
        QVERIFY(QTest::qWaitFor([&] { return cycles.size() > during; }, 5000));

        VERIFY_OK(broker->start()); // the same port
        QVERIFY(waitForState(MqttStatus::State::connected, 15000));
        Subscriber after;
        VERIFY_OK(after.open(broker->port, "#"));
        QVERIFY(after.waitFor("homeassistant/sensor/zelvion_10458/total_voltage/config"));
        QVERIFY(after.waitFor("zelvion/availability"));
        QCOMPARE(after.on("zelvion/availability").last().payload, QByteArray("online"));
        QVERIFY(after.waitFor("zelvion/10458/state"));
    }

    // A battery taken out of the list leaves at the next cycle: its series leave the scrape, its
    // availability goes "offline" and its retained configuration is cleared, so Home Assistant
    // drops the device; the battery kept is untouched.
    // A battery taken out of the list: its metrics go, its sensors are cleared in Home Assistant.
    // All of them, also one announced earlier that its last reading did not carry.
    void removedBatteryLeavesTheMetricsAndHomeAssistant_data() {
        QTest::addColumn<bool>("cellMissingAtTheEnd");
        QTest::newRow("as announced") << false;
        QTest::newRow("a cell missing from its last reading") << true;
    }
    void removedBatteryLeavesTheMetricsAndHomeAssistant() {
        QFETCH(bool, cellMissingAtTheEnd);
        VERIFY_OK(broker->start());
        outputs::MetricsEndpoint metrics(world->env->readings());
        outputs::MetricsSettings metricsSettings;
        metricsSettings.enabled = true;
        metricsSettings.port = 0;
        VERIFY_OK(metrics.start(metricsSettings));
        startPublisher(settingsFor(broker->port));
        QVERIFY(waitForState(MqttStatus::State::connected));
        startPolling();
        const QString garageConfig = "homeassistant/sensor/zelvion_20231187/total_voltage/config";
        Subscriber live;
        VERIFY_OK(live.open(broker->port, "#"));
        QVERIFY(live.waitFor(garageConfig));
        QVERIFY(live.waitFor("zelvion/20231187/availability"));
        QCOMPARE(live.on("zelvion/20231187/availability").last().payload, QByteArray("online"));
        QVERIFY(QTest::qWaitFor(
            [&] { return fetch(metrics.port(), "/metrics").second.contains("battery=\"20231187\""); }, 5000));
        if (cellMissingAtTheEnd) {
            QVERIFY(live.waitFor("homeassistant/sensor/zelvion_20231187/cell_7/config"));
            world->sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::absent,
                                  QStringLiteral("cell_voltage_7"), QStringLiteral("20231187")});
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const auto cells = live.on("zelvion/20231187/cells");
                    return !cells.isEmpty() && !json(cells.last().payload).contains("cell_7");
                },
                5000));
        }

        const qsizetype configsBefore = live.on(garageConfig).size();
        QSignalSpy cycles(poller.get(), &DashboardPoller::cycleFinished);
        world->storeBatteries({savedBattery("10458", "Shed")});
        world->env->globals().loadBatteryConfigs();
        QVERIFY(live.waitFor("zelvion/20231187/availability", 2));
        QCOMPARE(live.on("zelvion/20231187/availability").last().payload, QByteArray("offline"));
        QVERIFY(QTest::qWaitFor([&] { return live.on(garageConfig).size() > configsBefore; }, 5000));
        QVERIFY(live.on(garageConfig).last().payload.isEmpty());
        QVERIFY(cycles.size() <= 2); // at the next cycle or so, not at a restart
        const QByteArray scrape = fetch(metrics.port(), "/metrics").second;
        QVERIFY2(!scrape.contains("20231187"), scrape.constData());
        QVERIFY(scrape.contains("zelvion_total_voltage_volts{battery=\"10458\""));

        // Nothing of the removed battery is retained for Home Assistant to find later; the kept
        // battery's configuration still is.
        Subscriber late;
        VERIFY_OK(late.open(broker->port, "homeassistant/#"));
        QVERIFY(late.waitFor("homeassistant/sensor/zelvion_10458/total_voltage/config"));
        QTest::qWait(300);
        for (const Subscriber::Message& m : late.messages())
            QVERIFY2(!m.topic.contains("20231187"), qPrintable(m.topic));
        QVERIFY(live.waitFor("zelvion/10458/state", int(live.on("zelvion/10458/state").size()) + 1));
    }

    // Where the history is recorded, each battery gets energy sensors Home Assistant's Energy
    // dashboard takes, announced once the board holds its totals; the energy message follows
    // every write of the history with the board's totals, which never go down. A battery taken out
    // of the list has its energy sensors cleared with the others.
    void energySensorsFollowTheRecordedHistory() {
        QTemporaryDir historyDir;
        world = std::make_unique<SimWorld>();
        world->rules = std::make_unique<RecordingRules>();
        world->historyPath = historyDir.filePath("history.sqlite");
        VERIFY_OK(world->start());
        VERIFY_OK(broker->start());
        startPublisher(settingsFor(broker->port));
        QVERIFY(waitForState(MqttStatus::State::connected));
        Subscriber live;
        VERIFY_OK(live.open(broker->port, "#"));
        startPolling();
        // Five simulated seconds between two cycles: the readings' times move on (the replies
        // carry the simulated time) and the recorder integrates them.
        const auto stepClock = [this] {
            world->sim->advanceClock(5000);
            world->clock->set(world->sim->now());
        };
        connect(poller.get(), &DashboardPoller::cycleFinished, this, stepClock);

        const QString energyTopic = "zelvion/10458/energy";
        QVERIFY(live.waitFor(energyTopic, 4));
        for (const char* key : {"energy_charged", "energy_discharged", "equivalent_cycles"}) {
            const QString topic = QString("homeassistant/sensor/zelvion_10458/%1/config").arg(key);
            QVERIFY2(live.waitFor(topic), key);
            QCOMPARE(live.on(topic).size(), 1); // announced once on this connection
            const QJsonObject config = json(live.on(topic).first().payload);
            QCOMPARE(config.value("state_topic").toString(), energyTopic);
            QCOMPARE(config.value("state_class").toString(), QString("total_increasing"));
            QCOMPARE(config.value("device").toObject().value("name").toString(), QString("Shed"));
            if (QString(key) != "equivalent_cycles") {
                QCOMPARE(config.value("device_class").toString(), QString("energy"));
                QCOMPARE(config.value("unit_of_measurement").toString(), QString("kWh"));
            }
        }
        QVERIFY(live.waitFor("zelvion/20231187/energy"));

        double charged = 0, discharged = 0;
        for (const Subscriber::Message& m : live.on(energyTopic)) {
            const QJsonObject e = json(m.payload);
            QVERIFY2(e.value("energy_charged").isDouble() && e.value("energy_discharged").isDouble(),
                     m.payload.constData());
            QVERIFY(e.value("energy_charged").toDouble() >= charged);
            QVERIFY(e.value("energy_discharged").toDouble() >= discharged);
            charged = e.value("energy_charged").toDouble();
            discharged = e.value("energy_discharged").toDouble();
        }
        // Once the polls stop, the last message carries the board's totals.
        poller.reset();
        const insights::InsightBoard& board = world->env->insights();
        QVERIFY(QTest::qWaitFor(
            [&] {
                const insights::BatteryInsight* shed = board.find("10458");
                const QJsonObject last = json(live.on(energyTopic).last().payload);
                return shed &&
                       last.value("energy_charged").toDouble() == std::round(shed->totalChargedWh) / 1000 &&
                       last.value("energy_discharged").toDouble() ==
                           std::round(shed->totalDischargedWh) / 1000;
            },
            5000));
        QVERIFY(json(live.on(energyTopic).last().payload).value("energy_charged").toDouble() +
                    json(live.on(energyTopic).last().payload).value("energy_discharged").toDouble() >
                0);

        // The garage leaves the list: its energy sensors are cleared, the shed's stay.
        startPolling();
        connect(poller.get(), &DashboardPoller::cycleFinished, this, stepClock);
        world->storeBatteries({savedBattery("10458", "Shed")});
        world->env->globals().loadBatteryConfigs();
        const QString garageEnergy = "homeassistant/sensor/zelvion_20231187/energy_charged/config";
        QVERIFY(QTest::qWaitFor([&] { return live.on(garageEnergy).size() >= 2; }, 5000));
        QVERIFY(live.on(garageEnergy).last().payload.isEmpty());
        Subscriber late;
        VERIFY_OK(late.open(broker->port, "homeassistant/#"));
        QVERIFY(late.waitFor("homeassistant/sensor/zelvion_10458/energy_discharged/config"));
        QVERIFY(late.on("homeassistant/sensor/zelvion_10458/energy_discharged/config").first().retain);
        QTest::qWait(300);
        for (const Subscriber::Message& m : late.messages())
            QVERIFY2(!m.topic.contains("20231187"), qPrintable(m.topic));
    }

    // A wrong password shows as a clear status while the polls go on; the right one connects.
    void wrongPasswordShowsInTheStatusWhilePollingGoesOn() {
        broker->user = "zelvion";
        broker->password = "right horse battery";
        VERIFY_OK(broker->start());
        MqttSettings settings = settingsFor(broker->port);
        settings.user = "zelvion";
        startPolling();
        QSignalSpy cycles(poller.get(), &DashboardPoller::cycleFinished);
        startPublisher(settings, "wrong");
        QVERIFY(waitForState(MqttStatus::State::failed));
        const QString text = publisher->status().text();
        QVERIFY2(text.contains("refused") && text.contains("authori", Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(!text.contains("wrong"), qPrintable(text)); // the password is never shown
        QVERIFY(QTest::qWaitFor([&] { return cycles.size() >= 2; }, 10000));
        QVERIFY(publisher->status().state != MqttStatus::State::connected);

        publisher->start(settings, "right horse battery");
        QVERIFY(waitForState(MqttStatus::State::connected));
    }

    // TLS against a broker whose certificate a test authority signed: trusted with that authority
    // named, refused with the system's authorities alone.
    void tlsWithTheTestAuthority() {
        TestCa ca;
        const auto made = ca.make(broker->dir.path());
        QVERIFY_RESULT(made);
        broker->ca = ca;
        VERIFY_OK(broker->start());
        MqttSettings settings = settingsFor(broker->tlsPort);
        settings.tls = true;

        startPublisher(settings); // system authorities: the test authority is not among them
        QVERIFY(waitForState(MqttStatus::State::failed));
        QVERIFY2(publisher->status().lastError.contains("TLS"), qPrintable(publisher->status().lastError));

        settings.caFile = ca.caCert;
        Subscriber plain;
        VERIFY_OK(plain.open(broker->port, "zelvion/#"));
        publisher->start(settings, {});
        QVERIFY(waitForState(MqttStatus::State::connected));
        startPolling();
        QVERIFY(plain.waitFor("zelvion/10458/state"));
    }

    // A broker whose certificate the trusted authority signed for another name is refused: the
    // status says the TLS check failed for the host connected to, and nothing is published.
    void tlsRefusesACertificateForAnotherHost() {
        TestCa ca;
        ca.serverNames = "DNS:broker.example.org";
        const auto made = ca.make(broker->dir.path());
        QVERIFY_RESULT(made);
        broker->ca = ca;
        VERIFY_OK(broker->start());
        MqttSettings settings = settingsFor(broker->tlsPort);
        settings.tls = true;
        settings.caFile = ca.caCert;
        Subscriber plain;
        VERIFY_OK(plain.open(broker->port, "zelvion/#"));
        startPublisher(settings);
        startPolling();
        QVERIFY(waitForState(MqttStatus::State::failed));
        const QString error = publisher->status().lastError;
        QVERIFY2(error.contains("TLS") && error.contains("does not name 127.0.0.1"), qPrintable(error));
        QVERIFY2(publisher->status().text().startsWith("Not connected"),
                 qPrintable(publisher->status().text()));
        QTest::qWait(1500); // the retries are refused as well
        QVERIFY(publisher->status().state != MqttStatus::State::connected);
        QVERIFY(plain.on("zelvion/10458/state").isEmpty());
    }

    // Settings that cannot work are told before any connection is tried.
    // Acknowledged messages are held back by the library while many are in flight: the
    // goodbye waits for the ones already handed over, so the last word ("offline") reaches the
    // broker even right after a burst of retained discovery messages.
    void closingDeliversWhatWasQueuedBeforeIt() {
        const auto up = broker->start();
        QVERIFY_RESULT(up);
        Subscriber live;
        VERIFY_OK(live.open(broker->port, "burst/#"));
        outputs::MosquittoTransport transport;
        QSignalSpy connected(&transport, &outputs::MqttTransport::connected);
        outputs::MqttConnection connection;
        connection.host = "127.0.0.1";
        connection.port = broker->port;
        transport.open(connection);
        QVERIFY(connected.wait(5000));
        QList<outputs::MqttOutgoing> burst;
        for (int i = 0; i < 80; ++i)
            burst.append(
                {QByteArray("burst/config/") + QByteArray::number(i), QByteArray(512, 'x'), true, 1});
        burst.append({"burst/availability", "offline", true, 1});
        QVERIFY(transport.publishBatch(burst));
        transport.close();
        QVERIFY(live.waitFor("burst/availability", 1, 5000));
        QCOMPARE(live.on("burst/availability").last().payload, QByteArray("offline"));
        QCOMPARE(live.on("burst/config/79").size(), 1);
    }

    void settingsAreCheckedFirst() {
        startPublisher(MqttSettings{});
        QCOMPARE(publisher->status().state, MqttStatus::State::failed);
        QVERIFY(publisher->status().lastError.contains("host"));
        MqttSettings halfCert = settingsFor(1883);
        halfCert.certFile = "/nonexistent/client.crt";
        publisher->start(halfCert, {});
        QVERIFY(publisher->status().lastError.contains("key"));
    }
};

QTEST_GUILESS_MAIN(TestMqttBroker)
#include "test_mqtt_broker.moc"
