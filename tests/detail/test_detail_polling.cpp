/*
 * Runs the state objects behind the detail page and the parameter page without widgets, and checks
 * what they request, when a reply counts as usable or connected, what is logged and where
 * navigation leads. A test starts the simulator, stores configurations, may set a fault, then
 * starts a state and waits for a flag or a log line; the simulator's request log tells what was
 * really sent. Order matters: the world has to exist before a state is made, and timings and
 * faults are set before start() where the first poll must see them. States are locals of their
 * test, so they are gone before cleanup() drops the world. The address tests compare text and send
 * nothing.
 */
#include "core/detail/battery_detail_page_state.h"
#include "core/detail/detail_fetch.h"
#include "core/detail/detail_format.h"
#include "core/detail/parameter_page_state.h"
#include "core/telemetry/estimators.h"
#include "core/telemetry/reading_hub.h"
#include "detail_sim_fixture.h"
#include "support/log_capture.h"
#include "support/sim_world.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

// The detail page's and the parameter page's polling against the device simulator.
class TestDetailPolling : public QObject, private DetailSimFixture {
    Q_OBJECT

    std::unique_ptr<BatteryDetailPageState> makeState(int index, std::chrono::milliseconds period = 1h) {
        // Makes a state and starts it at once. With the default period of an hour a test gets a
        // single poll, which makes request and log counts exact. Tests that need their own connect
        // check delay build the state by hand, because that delay is set before start().
        auto state = std::make_unique<BatteryDetailPageState>(world->services(), index);
        state->setPollPeriod(period);
        state->setRequestTimeout(2s);
        state->start();
        return state;
    }

    // Counts what the simulated cloud has received on the full-data path since its log was last
    // cleared. Requests to a module or for the parameter set are not included.
    int dataRequests() const {
        return int(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size());
    }

    // One battery whose module serves its upgrade port on 7000, and its custom-DNS configuration:
    // the address entered without scheme and with a trailing slash.
    BatteryConfig startModuleSim() {
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.moduleBase = QHostAddress(QStringLiteral("127.0.11.2"));
        // The port is not part of dnsUrl below; the state appends 7000 by itself, so the module
        // has to listen exactly there.
        config.upgradePort = 7000;
        config.batteries = 1;
        startSim(config);
        // direct() fills in the remaining fields, such as the unique code; method and address are
        // overwritten afterwards.
        BatteryConfig c = direct(0);
        c.connectionMethod = ConnectionMethod::customDNS;
        c.dnsUrl = QStringLiteral("127.0.11.2/");
        return c;
    }

    // Counts the running QTimer objects below o, at any depth. It can stand for the number of poll
    // loops as long as the state keeps its timers as children.
    static int activeTimers(const QObject& o) {
        int n = 0;
        for (const QTimer* t : o.findChildren<QTimer*>())
            n += t->isActive() ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void cleanup() { world.reset(); }

    // Polls index 1 of two batteries, so that a state taking the first entry by mistake would show
    // up in the name, the code and the module address.
    void directServerBatteryIsConnected() {
        startSim();
        world->storeBatteries({direct(0), direct(1)});
        // Capturing begins before the state is started, since the lines checked below are written
        // during its first poll.
        LogCapture log;
        auto state = makeState(1);
        QTRY_VERIFY(state->isConnected());
        QVERIFY(state->hasValidData());
        QCOMPARE(state->batteryConfig().value(QLatin1String("batteryId")).toString(),
                 QStringLiteral("Bank 2"));
        const QJsonObject data = state->sensorData().toObject();
        QCOMPARE(detail::buildCellGrid(data, state->batteryConfig()).tiles.size(), 16);
        QVERIFY(data.contains(QLatin1String("temperature_sensor_1")));
        QVERIFY(data.contains(QLatin1String("power_tube_temperature")));
        QVERIFY(!telemetry::detailEstimate(data).isEmpty());
        QVERIFY(!state->timestampText().isEmpty());
        QVERIFY(!state->lastUpdateText().isEmpty());
        QCOMPARE(state->localIp(), sim->module(1).address.toString());
        // The module runs 1.4.2 and the cloud publishes 1.5.0: the bell shows.
        QCOMPARE(state->currentFirmwareVersion(), QStringLiteral("1.4.2"));
        QCOMPARE(state->latestFirmwareVersion(), QStringLiteral("1.5.0"));
        QVERIFY(state->firmwareUpdateAvailable());
        // One request to the cloud's full data endpoint for this battery, token never logged.
        QCOMPARE(dataRequests(), 1);
        QCOMPARE(sim->requestLog().last().code, sim->batteryCodes().value(1));
        const QStringList attempts =
            log.startingWith(QStringLiteral("Attempting Direct Server fetch from URL: "));
        QCOMPARE(attempts.size(), 1);
        // The token is masked in the logged address while the unique code stays readable. The
        // comparison stops at refresh= because the value after it comes from the clock.
        QVERIFY(attempts[0].contains(QStringLiteral("/data.php?token=***&unique_code=20231187&refresh=")));
        QVERIFY(log.contains(
            QStringLiteral("Base URL: %1, Unique Code: 20231187").arg(sim->cloudUrl().toString())));
        QVERIFY(!log.anyContains(sim->token()));
    }

    void firmwareAvailabilityIsPlainTextComparison_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("published");
        QTest::addColumn<bool>("available");
        QTest::newRow("same") << "1.5.0"
                              << "1.5.0" << false;
        // Any difference in the text counts, with no ordering of versions: 1.6.0 running against
        // 1.5.0 published is reported as available.
        QTest::newRow("published older still counts") << "1.6.0"
                                                      << "1.5.0" << true;
        // An empty published version differs from 1.4.2 too, yet nothing is offered, so emptiness
        // is a case of its own beside the comparison.
        QTest::newRow("empty published") << "1.4.2"
                                         << "" << false;
    }
    // Both versions are put into the simulator's configuration before it starts. The connection is
    // awaited first because the state learns the versions from what it fetches.
    void firmwareAvailabilityIsPlainTextComparison() {
        QFETCH(QString, running);
        QFETCH(QString, published);
        QFETCH(bool, available);
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.moduleFirmwareVersion = running;
        config.publishedFirmwareVersion = published;
        startSim(config);
        world->storeBatteries({direct(0)});
        auto state = makeState(0);
        QTRY_VERIFY(state->isConnected());
        QCOMPARE(state->firmwareUpdateAvailable(), available);
        QCOMPARE(state->latestFirmwareVersion(), published);
    }

    void customDnsBatteryIsPolledOnPort7000() {
        const BatteryConfig c = startModuleSim();
        world->storeBatteries({c});
        LogCapture log;
        auto state = makeState(0);
        QTRY_VERIFY(state->isConnected());
        const QList<zsim::RequestRecord> requests =
            sim->requestsTo(zsim::ServerKind::moduleUpgrade, QStringLiteral("/data"));
        QCOMPARE(requests.size(), 1);
        // A module is asked with the refresh value alone; token and unique code belong to cloud
        // requests, as the addresses in detailAddresses show.
        QVERIFY(requests[0].query.startsWith(QStringLiteral("refresh=")));
        QVERIFY(log.contains(QStringLiteral("Custom DNS URL: http://127.0.11.2")));
        QCOMPARE(detail::buildCellGrid(state->sensorData(), state->batteryConfig()).tiles.size(), 16);
        QVERIFY(state->sensorData().toObject().contains(QLatin1String("temperature_sensor_2")));
        QVERIFY(!telemetry::detailEstimate(state->sensorData()).isEmpty());
        // A module reports its version but no published one: never an update.
        QCOMPARE(state->currentFirmwareVersion(), QStringLiteral("1.4.2"));
        QVERIFY(!state->firmwareUpdateAvailable());
        QVERIFY(state->latestFirmwareVersion().isEmpty());
    }

    // A failed poll lowers both flags and leaves sensorData() alone, so a page can keep the last
    // figures on display. Non-empty data therefore says nothing about the present connection.
    void statusErrorAfterGoodDataKeepsTheFigures() {
        startSim();
        world->storeBatteries({direct(0)});
        auto state = makeState(0, 150ms);
        QTRY_VERIFY(state->isConnected());
        const QJsonObject figures = state->sensorData().toObject();
        // Capturing starts after the good poll, so the warnings found below belong to the time of
        // the fault.
        LogCapture log;
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::status, QStringLiteral("500")});
        QTRY_VERIFY(!state->isConnected());
        QVERIFY(!state->hasValidData());
        QCOMPARE(state->sensorData(), figures);
        const QStringList warnings = log.startingWith(QStringLiteral("Warning: HTTP status code 500 from "));
        QVERIFY(!warnings.isEmpty());
        QVERIFY(warnings[0].contains(QStringLiteral("token=***")));
        // The next good reply connects again: no back-off, no counter.
        sim->clearFaults();
        QTRY_VERIFY(state->isConnected());
    }

    // Every good poll is handed to the reading hub (for the history), a failed one is not.
    void goodPollsArePublished() {
        startSim();
        world->storeBatteries({direct(0), direct(1)});
        // The spy is in place before the state starts, so the first publication is caught as well.
        QSignalSpy published(&world->services().readings, &ReadingHub::readingsArrived);
        auto state = makeState(1, 150ms);
        QTRY_VERIFY(state->isConnected());
        QTRY_VERIFY(!published.isEmpty());
        // The first recorded emission, and of it the first argument: the list of readings. A poll
        // of the detail page carries one battery, so the list has one entry.
        const auto readings = published.first().first().value<QList<BatteryReading>>();
        QCOMPARE(readings.size(), 1);
        QCOMPARE(readings[0].source, BatteryReading::Source::detail);
        QCOMPARE(readings[0].position, 1);
        QCOMPARE(readings[0].uniqueCode, sim->batteryCodes().value(1));
        QCOMPARE(readings[0].figures, state->sensorData());
        QVERIFY(readings[0].dataTime.has_value());
        QCOMPARE(state->lastReadingTime(), readings[0].dataTime);
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::status, QStringLiteral("500")});
        QTRY_VERIFY(!state->isConnected());
        // The count is taken once the connection is seen to be lost. The 400 ms that follow hold
        // about two more polls at 150 ms; both fail and must add nothing.
        const qsizetype before = published.size();
        QTest::qWait(400);
        QCOMPARE(published.size(), before);
    }

    // Connected takes state of charge, voltage and current all present in the figures; usable
    // takes state of charge or voltage. A figure left out of the reply is not the missing-figure
    // value, which is present and so still connects.
    void connectedTakesTheThreeFiguresPresent_data() {
        QTest::addColumn<bool>("customDns");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("warning"); // empty: none
        // The fault kinds travel through the data table as plain integers and are cast back to the
        // enumeration in the test.
        const int absent = int(zsim::FaultKind::absent);
        const int missing = int(zsim::FaultKind::missing);
        const QString noSensorFigures =
            QStringLiteral("Warning: 'sensor' key found but data is empty/unexpected.");
        QTest::newRow("cloud, current absent") << false << absent << "current" << true << false << QString();
        QTest::newRow("cloud, current missing") << false << missing << "current" << true << true << QString();
        QTest::newRow("cloud, state of charge absent")
            << false << absent << "state_of_charge" << true << false << QString();
        QTest::newRow("cloud, voltage absent")
            << false << absent << "total_voltage" << true << false << QString();
        // The warning calls the data empty, but other figures such as power are still in the
        // reply. It is logged because neither state of charge nor voltage is there.
        QTest::newRow("cloud, state of charge and voltage absent")
            << false << absent << "state_of_charge,total_voltage" << false << false << noSensorFigures;
        QTest::newRow("module, current absent") << true << absent << "current" << true << false << QString();
        QTest::newRow("module, current missing") << true << missing << "current" << true << true << QString();
        QTest::newRow("module, state of charge and voltage absent")
            << true << absent << "state_of_charge,total_voltage" << false << false
            << QStringLiteral("Warning: Custom DNS payload empty/unexpected.");
    }
    // One test body for both ways of polling. The fault has to be set on the endpoint the
    // configuration really uses: the module's upgrade server for custom DNS, the cloud's data
    // endpoint otherwise.
    void connectedTakesTheThreeFiguresPresent() {
        QFETCH(bool, customDns);
        QFETCH(int, kind);
        QFETCH(QString, keys);
        QFETCH(bool, valid);
        QFETCH(bool, connected);
        QFETCH(QString, warning);
        BatteryConfig c;
        if (customDns) {
            c = startModuleSim();
        } else {
            startSim();
            c = direct(0);
        }
        sim->addFault({customDns ? zsim::Endpoint::moduleUpgrade : zsim::Endpoint::cloudData,
                       zsim::FaultKind(kind), keys});
        world->storeBatteries({c});
        LogCapture log;
        auto state = makeState(0);
        // Waits for the figures and not for a flag: some rows expect both flags to be false, and a
        // flag that is still false would not tell a handled reply from one that has not come. It
        // also shows that figures are stored when they are not usable.
        QTRY_VERIFY(!state->sensorData().isEmpty());
        // A figure of the missing kind is in the object with its special value, while an absent
        // one has no key at all.
        for (const QString& key : keys.split(QLatin1Char(',')))
            QCOMPARE(state->sensorData().toObject().contains(key), kind == int(zsim::FaultKind::missing));
        QVERIFY(state->sensorData().toObject().contains(QLatin1String("power")));
        QCOMPARE(state->hasValidData(), valid);
        QCOMPARE(state->isConnected(), connected);
        // The hour-long period allows one poll, so the warning appears exactly once.
        if (!warning.isEmpty())
            QCOMPARE(log.startingWith(warning).size(), 1);
    }

    // Usable figures without the current: the page is not connected, yet it waits rather than
    // reports a failure, also once the connect check has given up on it.
    void figuresWithoutCurrentWaitRatherThanFail() {
        startSim();
        // Failing from the first poll on, so that the connect check at 200 ms finds no data and
        // raises the flag.
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::status, QStringLiteral("500")});
        world->storeBatteries({direct(0)});
        auto state = std::make_unique<BatteryDetailPageState>(world->services(), 0);
        state->setPollPeriod(150ms);
        state->setRequestTimeout(2s);
        state->setConnectCheckDelay(200ms);
        state->start();
        QTRY_VERIFY(state->connectTimedOut());
        QCOMPARE(detail::waitingText(state->connectTimedOut(), state->hasValidData()),
                 QStringLiteral("Unable to connect.\nPlease check your internet or battery setup."));
        sim->clearFaults();
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::absent, QStringLiteral("current")});
        // Polling has gone on after the timeout, so the changed reply is picked up without a
        // restart. Valid data then takes the text from failure back to waiting, although current
        // is absent and the page is not connected.
        QTRY_VERIFY(state->hasValidData());
        QVERIFY(!state->isConnected());
        QVERIFY(!state->sensorData().toObject().contains(QLatin1String("current")));
        QCOMPARE(detail::waitingText(state->connectTimedOut(), state->hasValidData()),
                 QStringLiteral("Connecting... Please wait while we check your battery and network."));
        sim->clearFaults();
        QTRY_VERIFY(state->isConnected());
    }

    void badRepliesFailThePoll_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("logStart");
        // A timestamp sent as a number fails the whole poll in the same way as a reply that is not
        // JSON; the other figures in it are not used.
        QTest::newRow("numeric ts") << int(zsim::FaultKind::tsInteger) << "Error fetching data from ";
        QTest::newRow("not JSON") << int(zsim::FaultKind::notJson) << "Error fetching data from ";
        QTest::newRow("empty sensor") << int(zsim::FaultKind::emptySensor)
                                      << "Warning: 'sensor' key found but data is empty/unexpected.";
    }
    void badRepliesFailThePoll() {
        QFETCH(int, kind);
        QFETCH(QString, logStart);
        startSim();
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind(kind)});
        world->storeBatteries({direct(0)});
        LogCapture log;
        auto state = makeState(0);
        // Waits for the log line because both flags are false from the start: checked at once,
        // they would pass before a reply had been handled.
        QTRY_VERIFY(!log.startingWith(logStart).isEmpty());
        QVERIFY(!state->isConnected());
        QVERIFY(!state->hasValidData());
        QVERIFY(!log.anyContains(sim->token()));
    }

    void missingConfigurationSendsNothing_data() {
        QTest::addColumn<QString>("configs");
        QTest::addColumn<QString>("logLine");
        // The configurations are written as raw JSON, which allows entries such as an unknown
        // method number or an empty code to be stored as they are.
        QTest::newRow("direct without code")
            << R"([{"connectionMethod": 0, "uniqueCode": ""}])"
            << "Error: Direct Server configuration missing Unique Code, Secret Token, or Base URL.";
        QTest::newRow("custom DNS without address")
            << R"([{"connectionMethod": 1, "uniqueCode": "10458"}])"
            << "Error: Custom DNS URL not configured for this battery.";
        QTest::newRow("unknown method") << R"([{"connectionMethod": 7, "uniqueCode": "10458"}])"
                                        << "Error: Unknown connection method configured for this battery.";
    }
    void missingConfigurationSendsNothing() {
        QFETCH(QString, configs);
        QFETCH(QString, logLine);
        startSim();
        world->prefs().setValue(prefKeys::batteryConfigs, configs);
        LogCapture log;
        auto state = makeState(0, 100ms);
        // A second identical line proves a second poll. A faulty entry is thus tried again each
        // period, unlike the missing or undecodable lists in withoutConfigurationThePageFails,
        // where polling does not start.
        QTRY_VERIFY(log.count(logLine) >= 2); // polling goes on
        QVERIFY(state->isPolling());
        QVERIFY(!state->isConnected());
        QCOMPARE(sim->requestLog().size(), 0);
    }

    void withoutConfigurationThePageFails_data() {
        QTest::addColumn<QString>("stored"); // "-" for nothing stored
        QTest::addColumn<QString>("logLine");
        QTest::newRow("nothing stored") << "-"
                                        << "Error: Battery config index 0 is out of bounds. Total configs: 0";
        QTest::newRow("not JSON") << "[{"
                                  << "Error decoding battery_configs: ";
        QTest::newRow("not a list") << R"({"a": 1})"
                                    << "Error decoding battery_configs: ";
        // This list decodes and has an entry at index 0, but an object without any field counts as
        // no configuration. No message is expected for it, so the log check is skipped.
        QTest::newRow("empty object") << "[{}]"
                                      << "";
    }
    void withoutConfigurationThePageFails() {
        QFETCH(QString, stored);
        QFETCH(QString, logLine);
        startSim();
        if (stored != QLatin1String("-"))
            world->prefs().setValue(prefKeys::batteryConfigs, stored);
        LogCapture log;
        auto state = makeState(0, 50ms);
        // The loading flag has to fall on failure too; otherwise the title would not change to the
        // error text.
        QTRY_VERIFY(!state->isLoadingConfig());
        if (!logLine.isEmpty())
            QVERIFY(!log.startingWith(logLine).isEmpty());
        QCOMPARE(detail::pageTitle(state->batteryConfig(), state->isLoadingConfig()),
                 QStringLiteral("Battery - Error"));
        // At a period of 50 ms a running loop would have come round about four times in this wait,
        // so an empty request log means that none was started.
        QTest::qWait(200);
        QVERIFY(!state->isPolling());
        QCOMPARE(sim->requestLog().size(), 0);
    }

    void connectCheckTurnsWaitingIntoFailure() {
        startSim();
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::hang});
        world->storeBatteries({direct(0)});
        auto state = std::make_unique<BatteryDetailPageState>(world->services(), 0);
        // One hanging request and no second poll: what changes the flag within the test is the
        // connect check alone.
        state->setPollPeriod(1h);
        state->setConnectCheckDelay(200ms);
        state->start();
        // Read directly after start(), before the event loop has run, so the flag has to be down
        // at the outset.
        QVERIFY(!state->connectTimedOut());
        QTRY_VERIFY(state->connectTimedOut());
        QCOMPARE(detail::waitingText(state->connectTimedOut(), state->hasValidData()),
                 QStringLiteral("Unable to connect.\nPlease check your internet or battery setup."));

        // With data before the check, the flag never rises.
        sim->clearFaults();
        auto quick = std::make_unique<BatteryDetailPageState>(world->services(), 0);
        quick->setPollPeriod(1h);
        quick->setConnectCheckDelay(300ms);
        quick->start();
        QTRY_VERIFY(quick->hasValidData());
        // The 400 ms count from the arrival of the data and the 300 ms of the check from start(),
        // so the check is over by the end of this wait.
        QTest::qWait(400);
        QVERIFY(!quick->connectTimedOut());
    }

    void settingsClosedTwiceLeavesOneLoop() {
        startSim();
        world->storeBatteries({direct(0), direct(1)});
        auto state = makeState(0, 100ms);
        QTRY_VERIFY(state->isConnected());
        // Closing the settings makes the state reload its configuration and go on polling. If a
        // reload left the earlier timer running, each round would add one more loop.
        for (int i = 0; i < 2; ++i) {
            state->openSettings();
            QCOMPARE(world->navigator.top().kind, QStringLiteral("/settings"));
            closeTop();
        }
        // The reload reads the list again by position: the battery now at index 0 is polled.
        world->storeBatteries({direct(1), direct(0)});
        state->openSettings();
        closeTop();
        // The new code appears once the reload is done. Counting before that could still include
        // requests for the former battery.
        QTRY_COMPARE(state->batteryConfig().value(QLatin1String("uniqueCode")).toString(),
                     sim->batteryCodes().value(1));
        QCOMPARE(activeTimers(*state), 1);
        sim->clearRequestLog();
        QTest::qWait(1000);
        // About ten polls in a second from one loop; three loops would send about thirty.
        const int polls = dataRequests();
        // The range is wide because the round trip and a busy machine stretch the period. The
        // upper bound of 16 still lies far from the thirty that three loops would send.
        QVERIFY2(polls >= 3 && polls <= 16, qPrintable(QString::number(polls)));
        QCOMPARE(sim->requestLog().last().code, sim->batteryCodes().value(1));
    }

    void nothingIsSentAfterClose() {
        startSim();
        world->storeBatteries({direct(0)});
        auto state = makeState(0, 50ms);
        QTRY_VERIFY(state->isConnected());
        // A poll still under way when the page closes changes nothing and is followed by none.
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::delay, QStringLiteral("200")});
        // 60 ms is more than one period of 50 ms, so a request whose reply is held back for 200 ms
        // is likely to be open when the state is destroyed.
        QTest::qWait(60);
        state.reset();
        // Longer than the 200 ms delay, so the late reply arrives while no state exists any more.
        // The log is cleared after that, and the second wait would reveal a poll started by the
        // reply or by a timer left over.
        QTest::qWait(300);
        sim->clearRequestLog();
        QTest::qWait(300);
        QCOMPARE(sim->requestLog().size(), 0);
    }

    // Checks the arguments handed to the other screens. Address, version and file for the upgrade
    // come from fetched data, so the connection is awaited before the first screen is opened.
    void navigationCarriesTheInputs() {
        startSim();
        world->storeBatteries({direct(0)});
        auto state = makeState(0);
        QTRY_VERIFY(state->isConnected());
        state->openUpgrade(true);
        PageRequest r = world->navigator.top();
        QCOMPARE(r.kind, QStringLiteral("upgrade"));
        QCOMPARE(r.args.value(QStringLiteral("deviceIp")).toString(), sim->module(0).address.toString());
        QCOMPARE(r.args.value(QStringLiteral("firmwareVersion")).toString(), QStringLiteral("1.5.0"));
        QCOMPARE(r.args.value(QStringLiteral("firmwareFile")).toString(), sim->publishedFile());
        QCOMPARE(r.args.value(QStringLiteral("uniqueCode")).toString(), QStringLiteral("10458"));
        closeTop();
        state->openUpgrade(false);
        QVERIFY(!world->navigator.top().args.contains(QStringLiteral("uniqueCode")));
        closeTop();
        state->openParameters();
        r = world->navigator.top();
        QCOMPARE(r.kind, QStringLiteral("parameters"));
        QCOMPARE(r.args.value(QStringLiteral("batteryIndex")).toInt(), 0);
        // The configuration travels as a map nested in the arguments, so the parameter screen can
        // work from it without reading the stored list.
        QCOMPARE(r.args.value(QStringLiteral("batteryConfig"))
                     .toMap()
                     .value(QStringLiteral("uniqueCode"))
                     .toString(),
                 QStringLiteral("10458"));
        closeTop();
        // The only screen (the single-battery jump replaced the dashboard): a new dashboard.
        state->goHome();
        QCOMPARE(world->navigator.replaced.last().kind, QStringLiteral("/"));
        QCOMPARE(world->navigator.depth(), 1);
        // Opened from a card: back to that dashboard, no second one on the stack.
        world->navigator.push(PageRequest{QStringLiteral("detail"), {}});
        QCOMPARE(world->navigator.depth(), 2);
        // goHome() goes by what lies below: with a page underneath it goes back, and at depth 1 it
        // replaces. The list of replacements therefore still holds the single entry from the first
        // call.
        state->goHome();
        QCOMPARE(world->navigator.depth(), 1);
        QCOMPARE(world->navigator.replaced.size(), 1);
    }

    void parameterPageShowsTheSet() {
        startSim();
        auto state = std::make_unique<ParameterPageState>(
            world->services(), QJsonObject{{QStringLiteral("uniqueCode"), QStringLiteral("10458")}});
        state->setPollPeriod(100ms);
        // The spinner is there before start(), so the page has something to show until the first
        // reply.
        QVERIFY(state->showsSpinner());
        state->start();
        QTRY_VERIFY(state->isLoaded());
        QVERIFY(sim->requestLog().last().query.contains(QStringLiteral("unique_code=10458&refresh=")));
        QCOMPARE(sim->requestLog().last().path, QStringLiteral("/para.php"));
        const QList<detail::ParameterGroup> groups = detail::parameterGroups(state->parameters());
        // The basic group has 5 rows and the advanced one 24. The cell resistances are built
        // separately by resistanceRows(), one for each of the 16 cells.
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].rows.size(), 5);
        QCOMPARE(groups[1].rows.size(), 24);
        const QList<detail::ResistanceRow> rows = detail::resistanceRows(state->parameters());
        QCOMPARE(rows.size(), 16);
        // Lowest red and highest green, matching the values.
        double low = 1e9, high = -1;
        for (const detail::ResistanceRow& r : rows) {
            // The value is text with its unit, so the number is the part before the first space.
            // An absent figure, shown as two dashes, would parse as 0 and spoil the search; this
            // works because the simulator gives a value for each cell.
            const double v = r.value.split(QLatin1Char(' ')).first().toDouble();
            low = std::min(low, v);
            high = std::max(high, v);
        }
        for (const detail::ResistanceRow& r : rows) {
            const double v = r.value.split(QLatin1Char(' ')).first().toDouble();
            QCOMPARE(r.rank == detail::ResistanceRank::lowest, v == low);
            // If all resistances were equal, each row would match both low and high. The second
            // condition settles that case: such rows rank as lowest and none as highest.
            QCOMPARE(r.rank == detail::ResistanceRank::highest, v == high && v != low);
        }

        // A failed poll after data keeps the set on screen.
        const detail::ParameterSet before = state->parameters();
        sim->addFault({zsim::Endpoint::cloudPara, zsim::FaultKind::status, QStringLiteral("404")});
        // The loaded flag speaks of the last poll and falls with it, while the spinner depends on
        // whether a set was received before. A failure after data thus does not bring the spinner
        // back.
        QTRY_VERIFY(!state->isLoaded());
        QCOMPARE(state->parameters().size(), before.size());
        QVERIFY(!state->showsSpinner());

        // After close no request is sent.
        state.reset();
        // Leaves time for a request that was open at closing, so it is not counted after the log
        // is cleared.
        QTest::qWait(150);
        sim->clearRequestLog();
        QTest::qWait(250);
        QCOMPARE(sim->requestLog().size(), 0);
    }

    void parameterPageWithoutDataKeepsTheSpinner_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<int>("requests");
        // The unknown code is sent and refused by the cloud, hence one request. The other rows
        // fail while the address is being built, so nothing goes out.
        QTest::newRow("unknown code answers 404") << R"({"uniqueCode": "99999"})" << 1;
        QTest::newRow("no code") << R"({"connectionMethod": 0})" << 0;
        QTest::newRow("custom DNS without address")
            << R"({"connectionMethod": 1, "uniqueCode": "10458"})" << 0;
        QTest::newRow("other method") << R"({"connectionMethod": 3, "uniqueCode": "10458"})" << 0;
    }
    void parameterPageWithoutDataKeepsTheSpinner() {
        QFETCH(QString, config);
        QFETCH(int, requests);
        startSim();
        ParameterPageState state(world->services(), QJsonDocument::fromJson(config.toUtf8()).object());
        QSignalSpy changed(&state, &ParameterPageState::changed);
        state.start();
        // Where a request is expected, the changed signal marks its end. Without a request there
        // is no signal to rely on, so a fixed time is given in which an unwanted one would show
        // up.
        if (requests > 0)
            QVERIFY(changed.wait(5000));
        else
            QTest::qWait(200);
        QVERIFY(state.showsSpinner());
        QCOMPARE(int(sim->requestLog().size()), requests);
    }

    void parameterAddresses() {
        startSim();
        // Each case gets a state of its own that is not started, so addresses are built without
        // sending anything. The word none stands for a state that has no address to offer.
        const auto url = [&](const char* json) {
            ParameterPageState s(world->services(), QJsonDocument::fromJson(QByteArray(json)).object());
            return s.makeUrl().value_or(QStringLiteral("none"));
        };
        // The refresh value is the world's clock in milliseconds, read once here for all
        // comparisons. They hold as long as this clock does not move between this line and
        // makeUrl().
        const QString refresh = QString::number(world->clock->nowMs());
        // The parameter page keeps the port it is given, here 8080, and does not append 7000 as
        // the detail page does. The trailing slash is dropped before the path is added.
        QCOMPARE(url(R"({"connectionMethod": 1, "dnsUrl": "home.example:8080/"})"),
                 QStringLiteral("http://home.example:8080/data?refresh=") + refresh);
        QCOMPARE(url(R"({"connectionMethod": 1, "dnsUrl": "https:\/\/home.example"})"),
                 QStringLiteral("https://home.example/data?refresh=") + refresh);
        QCOMPARE(url(R"({"uniqueCode": "10458"})"),
                 sim->cloudUrl().toString() + QStringLiteral("/para.php?token=") + sim->token() +
                     QStringLiteral("&unique_code=10458&refresh=") + refresh);
    }

    void detailAddresses_data() {
        QTest::addColumn<QString>("dnsUrl");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare, trailing slash") << "home.example/"
                                              << "http://home.example:7000/data?refresh=5";
        QTest::newRow("https kept") << "https://home.example"
                                    << "https://home.example:7000/data?refresh=5";
        QTest::newRow("port still appended") << "home.example:8080"
                                             << "http://home.example:8080:7000/data?refresh=5";
        QTest::newRow("upper-case scheme is not a scheme")
            << "HTTP://home.example"
            << "http://HTTP://home.example:7000/data?refresh=5";
    }
    void detailAddresses() {
        QFETCH(QString, dnsUrl);
        QFETCH(QString, expected);
        const QJsonObject config{{QStringLiteral("connectionMethod"), 1}, {QStringLiteral("dnsUrl"), dnsUrl}};
        // A custom DNS address needs nothing from the cloud settings, so an empty set is passed.
        // The 5 is the refresh value and comes out at the end of the address.
        QCOMPARE(detailRequestUrl(config, {}, 5, false).value_or(QString()), expected);
        // Without a method the battery is a direct-server one.
        const QJsonObject noMethod{{QStringLiteral("uniqueCode"), QStringLiteral("7")}};
        // Base address, token and code each take their place in the query, again with 5 as the
        // refresh value. No method is given, and the cloud path shows which one is assumed.
        QCOMPARE(detailRequestUrl(noMethod, {QStringLiteral("http://c"), QStringLiteral("t"), 1s}, 5, false)
                     .value_or(QString()),
                 QStringLiteral("http://c/data.php?token=t&unique_code=7&refresh=5"));
    }
};

// State objects need an event loop but no widgets, so a QCoreApplication is enough and the tests
// run without a display.
QTEST_GUILESS_MAIN(TestDetailPolling)
#include "test_detail_polling.moc"
