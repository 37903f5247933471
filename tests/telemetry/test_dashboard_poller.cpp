/*
 * Stores battery settings in a simulated world, starts a dashboard and checks what its polling
 * leaves behind: flags, figures, data times, dots, card texts, log lines and the requests the
 * simulator recorded. Polling runs through the event loop, so a test starts or refreshes the
 * dashboard and then waits for cycleFinished before it reads results by battery position.
 * Batteries and faults are set before the cycle they are meant for, and spies and log captures are
 * created before the step they watch, because they see only what follows. init() builds a new
 * world for each test or data row and cleanup() destroys it, so nothing carries over.
 */
#include "core/dashboard/main_screen_state.h"
#include "core/platform/app_lifecycle.h"
#include "core/telemetry/dashboard_poller.h"
#include "core/telemetry/reading_hub.h"
#include "support/hostile_server.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/recording_rules.h"
#include "support/result_checks.h"
#include "support/sim_world.h"
#include "support/tls_server.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// Leaves connectionMethod at its default, which the poller handles as the direct cloud server.
// With no name given, batteryId stays empty and the card falls back to a numbered title.
BatteryConfig directBattery(const QString& code, const QString& name = {}) {
    BatteryConfig c;
    c.uniqueCode = code;
    c.batteryId = name;
    c.isSaved = true;
    return c;
}

// Switches a direct battery to its own module's address. The unique code is still needed, as it
// goes into the module's query; an empty code or a blank address makes the poller skip the
// battery.
BatteryConfig moduleBattery(const QString& code, const QString& dns) {
    BatteryConfig c = directBattery(code);
    c.connectionMethod = ConnectionMethod::customDNS;
    c.dnsUrl = dns;
    c.dnsSaved = true;
    return c;
}
} // namespace

// The dashboard's polling cycle against the device simulator over real HTTP on loopback.
class TestDashboardPoller : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    // Not owned: init() hands the object to the world and keeps this pointer to the concrete type,
    // so tests can read the recorded calls or set failWith.
    RecordingRules* rules = nullptr;

    // Shorthands for the world's parts.
    zsim::SimServer* sim = nullptr;
    // Points at a member of the world, so it is valid only between init() and cleanup().
    RecordingNavigator* navigator = nullptr;
    // Ages of readings are measured against this clock, not the system's.
    FakeClock* clock = nullptr;

    AppServices services() { return world->services(); }
    void storeBatteries(const QList<BatteryConfig>& configs) { world->storeBatteries(configs); }

    // A started dashboard whose timer never fires during the test: cycles are run explicitly.
    std::unique_ptr<MainScreenState> startDashboard(const QString& route = QStringLiteral("/")) {
        // The state is only built here. Loading the settings and the first cycle wait for start(),
        // so a test can still attach its spies in between.
        auto state = std::make_unique<MainScreenState>(services(), route);
        // An hour is far longer than any wait in these tests, so a further cycle comes only from
        // an explicit refresh or a reload.
        state->setFetchPeriod(1h);
        // A reply that never completes has to be given up well inside the 10 s waits; the rows for
        // hanging and dripping servers expect it to be logged as HTTP 504.
        state->setRequestTimeout(1500ms);
        return state;
    }

    // Returns false if no cycle ends within 10 s. Call it only while no cycle is running:
    // refresh() is dropped during one, and the signal seen here would then belong to the older
    // cycle.
    static bool runCycle(MainScreenState& state) {
        QSignalSpy done(&state, &MainScreenState::cycleFinished);
        state.refresh();
        // wait() reacts only to a signal emitted after it is called, so a cycle that already ended
        // inside refresh() has to be found by the count first.
        return done.size() > 0 || done.wait(10000);
    }

private Q_SLOTS:
    void init() {
        world = std::make_unique<SimWorld>();
        auto recording = std::make_unique<RecordingRules>();
        // Taken before the move below, which leaves the unique_ptr empty.
        rules = recording.get();
        world->rules = std::move(recording);
        const auto started = world->start();
        // If the world does not start, init() fails and Qt Test does not run the test function, so
        // the pointers set below are not used unset.
        QVERIFY_RESULT(started);
        sim = world->sim.get();
        navigator = &world->navigator;
        clock = world->clock;
    }
    // Runs after failed tests too. The raw pointers keep their old values and must not be used
    // until init() sets them again.
    void cleanup() { world.reset(); }

    // The plain case: two cloud batteries and one module in a single cycle, followed through the
    // log, the poller's lists, the summary, the rules and the cards.
    void pollsEveryBatteryInOrder() {
        storeBatteries({directBattery(QStringLiteral("10458"), QStringLiteral("Shed")),
                        directBattery(QStringLiteral("20231187")),
                        moduleBattery(QStringLiteral("20231188"), sim->module(2).dnsAddress())});
        LogCapture log;
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.wait(10000));
        // Comparing the whole list checks the order and the number at once: a battery polled twice
        // or out of turn would change it.
        const QStringList successes = log.startingWith(QStringLiteral("[_fetch] Success for "));
        QCOMPARE(successes, (QStringList{QStringLiteral("[_fetch] Success for 10458"),
                                         QStringLiteral("[_fetch] Success for 20231187"),
                                         QStringLiteral("[_fetch] Success for 20231188")}));
        QCOMPARE(log.count(QStringLiteral("[_fetchDataForAllBatteries] Fetch cycle complete.")), 1);
        QCOMPARE(state->poller().connectedFlags(), (QList<bool>{true, true, true}));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(state->dotStatus(i), DotStatus::online);
            QVERIFY(state->poller().batteryData()[i].has(telemetry::FigureId::stateOfCharge));
        }
        // The module was asked for the four summary figures only.
        const auto moduleRequests = sim->requestsTo(zsim::ServerKind::module, QStringLiteral("/data"));
        // A failed QCOMPARE returns from the test, so the index below is not reached with an empty
        // list.
        QCOMPARE(moduleRequests.size(), 1);
        QVERIFY(moduleRequests[0].query.contains(QStringLiteral(
            "fields=state_of_charge,total_voltage,current,power&unique_code=20231188&refresh=")));
        // The summary combines the selected, connected batteries.
        QVERIFY(state->summary().hasData);
        // A lower bound is enough to show that real voltages went in; the test does not depend on
        // the simulator's exact figures.
        QVERIFY(state->summary().voltage > 40);
        // The rules are evaluated once for the whole cycle, with the figures of all three
        // batteries, not once for each battery.
        QCOMPARE(rules->calls, 1);
        QCOMPARE(rules->lastFigures.size(), 3);
        // The card shows the user's name for the first battery and a numbered title for the second.
        QCOMPARE(state->cardContent(0).title, QStringLiteral("Shed"));
        // Position 1 gives "Battery 2": titles count from one, the lists from zero.
        QCOMPARE(state->cardContent(1).title, QStringLiteral("Battery 2"));
        // The access token never reaches the console.
        QVERIFY(!log.anyContains(sim->token()));
        // The line for the request must be there, or the token check above could pass simply
        // because no request was logged.
        QVERIFY(log.anyContains(QStringLiteral("[_fetch] Direct Server: 10458 @ ")));
    }

    // Each row makes the second of three batteries fail in another way. The middle position shows
    // that both the battery before it and the one after it are still served.
    void failingBatteryKeepsItsLastFigures_data() {
        struct Row {
            const char* name;
            zsim::FaultKind kind;
            QString value;
            QString logLine;
        };
        // The value is the fault's parameter, here the status to answer with. Log lines ending in
        // a colon and a space are prefixes: the error text after them varies and is not compared.
        const Row rows[] = {
            {"status 500", zsim::FaultKind::status, "500", "[_fetch] HTTP 500 for 20231187"},
            {"no answer", zsim::FaultKind::hang, "", "[_fetch] HTTP 504 for 20231187"},
            {"not json", zsim::FaultKind::notJson, "", "[_fetch] JSON/Processing Error for 20231187: "},
            {"empty sensor", zsim::FaultKind::emptySensor, "",
             "[_fetch] Warning: Unexpected Direct Server data structure for 20231187: "},
            {"dropped", zsim::FaultKind::drop, "", "[_fetch] Network/Timeout Error for 20231187: "},
        };
        // Column names must match the QFETCH names in the test, and the order must match the
        // values streamed into each row.
        QTest::addColumn<zsim::FaultKind>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("logLine");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.kind << row.value << row.logLine;
    }
    // Runs one good cycle to give each battery figures, then a second one with the fault, and
    // compares the failing battery's state before and after.
    void failingBatteryKeepsItsLastFigures() {
        QFETCH(zsim::FaultKind, kind);
        QFETCH(QString, value);
        QFETCH(QString, logLine);
        storeBatteries({directBattery(QStringLiteral("10458")), directBattery(QStringLiteral("20231187")),
                        directBattery(QStringLiteral("20231188"))});
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.wait(10000));
        const QJsonObject before = state->poller().batteryData()[1].toObject();
        // Without real figures here, the later comparison could pass on two empty objects.
        QVERIFY(!before.isEmpty());

        // The code limits the fault to the second battery; the other two keep answering normally.
        sim->addFault({zsim::Endpoint::cloudData, kind, value, QStringLiteral("20231187")});
        LogCapture log;
        // Created after the first cycle, so the single emission expected below belongs to the
        // failing one.
        QSignalSpy published(&services().readings, &ReadingHub::readingsArrived);
        QVERIFY(runCycle(*state));
        // Only what arrived is handed on to the history and the outputs, once per cycle.
        QCOMPARE(published.size(), 1);
        const auto readings = published[0][0].value<QList<BatteryReading>>();
        QCOMPARE(readings.size(), 2);
        QCOMPARE(readings[0].uniqueCode, QStringLiteral("10458"));
        QCOMPARE(readings[1].uniqueCode, QStringLiteral("20231188"));
        // The position is the index in the dashboard's battery list, not in the published list:
        // the third battery is entry 1 here but keeps position 2.
        QCOMPARE(readings[1].position, 2);
        QCOMPARE(readings[1].figures, state->poller().batteryData()[2]);
        QVERIFY(readings[1].dataTime.has_value());
        // On failure the whole captured log is printed, which shows what the poller reported
        // instead.
        QVERIFY2(!log.startingWith(logLine).isEmpty(), qPrintable(log.lines().join(u'\n')));
        QCOMPARE(state->poller().connectedFlags(), (QList<bool>{true, false, true}));
        // The old figures stay although the flag is false, so the flag, the dot and the card text
        // have to tell the user that they are no longer current.
        QCOMPARE(state->poller().batteryData()[1], before);
        QCOMPARE(state->dotStatus(1), DotStatus::appOffline);
        QCOMPARE(state->cardContent(1).estimate, QStringLiteral("Not Connected"));
        // The battery after the failing one was still polled: one failure does not end the cycle.
        QCOMPARE(log.count(QStringLiteral("[_fetch] Success for 20231188")), 1);
        QVERIFY(!state->isFetching());
    }

    // Whatever goes wrong with a cloud request, the server access token (in the request's
    // query) reaches no log line and no error text; the failure has its own line.
    void tokenNeverLeaves_data() {
        struct Row {
            const char* name;
            std::optional<HostileServer::Behaviour> server; // none: the address below, or TLS
            QString baseUrl;                                // used when there is no server
            QString logLine;
        };
        // Some rows need no server because the address itself is unusable: port 99999 is above the
        // limit of 65535, "http//" lacks its colon, and a host name cannot contain a space. They
        // must end in the same kind of log line as a refused connection.
        const Row rows[] = {
            {"refused", HostileServer::Behaviour::refuse, {}, "[_fetch] Network/Timeout Error for 10458: "},
            {"time-out", HostileServer::Behaviour::drip, {}, "[_fetch] HTTP 504 for 10458"},
            {"too large",
             HostileServer::Behaviour::endlessBody,
             {},
             "[_fetch] Reply Too Large Error for 10458: "},
            {"cut off", HostileServer::Behaviour::cutBody, {}, "[_fetch] Network/Timeout Error for 10458: "},
            {"invalid port", std::nullopt, "http://127.0.0.1:99999",
             "[_fetch] Network/Timeout Error for 10458: "},
            {"mistyped scheme", std::nullopt, "http//cloud.invalid",
             "[_fetch] Network/Timeout Error for 10458: "},
            {"bad host", std::nullopt, "http://bad host:80", "[_fetch] Network/Timeout Error for 10458: "},
            {"self-signed TLS", std::nullopt, "tls", "[_fetch] Network/Timeout Error for 10458: "},
        };
        QTest::addColumn<std::optional<HostileServer::Behaviour>>("server");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("logLine");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.server << row.baseUrl << row.logLine;
    }
    // Points the cloud address at a server or address that fails, runs one cycle with a single
    // battery and searches the log for the token.
    void tokenNeverLeaves() {
        QFETCH(std::optional<HostileServer::Behaviour>, server);
        QFETCH(QString, baseUrl);
        QFETCH(QString, logLine);
        // Declared outside the branch so that the server lives until the end of the test; inside
        // it, the server would be gone before the cycle sends its request.
        std::unique_ptr<HostileServer> hostile;
        TlsServer tls;
        if (server) {
            hostile = std::make_unique<HostileServer>(*server);
            QVERIFY(hostile->listen());
            baseUrl = hostile->url(QString()).toString();
        } else if (baseUrl == QLatin1String("tls")) {
            QString why;
            // Where the TLS server cannot be started, the row is skipped with the reason instead
            // of failing.
            if (!tls.start(&why))
                QSKIP(qPrintable(why));
            baseUrl = tls.url(QString()).toString();
        }
        // Stored before the dashboard starts, so that its first cycle already goes to this
        // address.
        world->prefs().setValue(prefKeys::baseUrl, baseUrl);
        storeBatteries({directBattery(QStringLiteral("10458"))});
        const QString token = world->deployment().serverToken;
        // An empty token is contained in any text and a very short one could turn up by chance, so
        // the search below would say nothing about a leak.
        QVERIFY(token.size() >= 10);
        LogCapture log;
        auto state = startDashboard(QStringLiteral("/other")); // no single-battery jump
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.size() > 0 || done.wait(10000)); // an unusable address fails at once
        QVERIFY2(!log.startingWith(logLine).isEmpty(), qPrintable(log.lines().join(u'\n')));
        QVERIFY2(!log.anyContains(token), qPrintable(log.lines().join(u'\n')));
        QCOMPARE(state->poller().connectedFlags(), QList<bool>{false});
        // Holds if the masked form was logged or if no line mentions the parameter at all, as the
        // log need not show the query in each of the rows.
        QVERIFY(log.anyContains(QStringLiteral("token=***")) || !log.anyContains(QStringLiteral("token=")));
    }

    // A cloud server that refuses the token (403) makes the card name the set-up problem; a
    // module that fails does not.
    void refusedCloudAccessIsNamed() {
        // Only the dashboard's side gets the wrong token; the simulator keeps its own, so the
        // cloud answers 403.
        world->deployment().serverToken = QStringLiteral("not-the-token");
        storeBatteries({directBattery(QStringLiteral("10458")),
                        moduleBattery(QStringLiteral("20231188"), sim->module(2).dnsAddress())});
        // The module answers 403 as well. With the same status on both batteries, the different
        // card texts can only come from the kind of server.
        sim->addFault({zsim::Endpoint::moduleData, zsim::FaultKind::status, QStringLiteral("403")});
        LogCapture log;
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.size() > 0 || done.wait(10000));
        QVERIFY(log.contains(QStringLiteral("[_fetch] HTTP 403 for 10458")));
        QCOMPARE(state->poller().connectedFlags(), (QList<bool>{false, false}));
        QCOMPARE(state->cardContent(0).estimate, QStringLiteral("Cloud access not configured"));
        QCOMPARE(state->cardContent(1).estimate, QStringLiteral("Not Connected"));
        // With the right token the next start shows the figures again.
        world->deployment().serverToken = sim->token();
        // The old dashboard goes before the new one starts, so only one of them polls. Its spy is
        // of no further use, hence the second spy below.
        state.reset();
        auto fixed = startDashboard();
        QSignalSpy fixedDone(fixed.get(), &MainScreenState::cycleFinished);
        fixed->start();
        QVERIFY(fixedDone.size() > 0 || fixedDone.wait(10000));
        // Only the cloud battery is checked, as the module's 403 fault was not taken back.
        QVERIFY(fixed->poller().connectedFlags()[0]);
        QVERIFY(fixed->cardContent(0).estimate != QStringLiteral("Cloud access not configured"));
    }

    // The time a reading counts from is the reply's own timestamp, unless that is absent or too
    // far ahead; then the time of the fetch is used.
    void dataTimeRules_data() {
        struct Row {
            const char* name;
            zsim::FaultKind kind;
            QString value;
            // Negative when the data time lies ahead of the clock.
            qint64 expectedAgeSecs; // now - data time
            DotStatus dot;
            int tolerance; // the simulated module uploads every few seconds
        };
        // 660 s ahead is replaced by the fetch time, giving age 0, while 540 s ahead is kept,
        // giving age -540, so the limit lies between 9 and 11 minutes. A tolerance of 0 asks for
        // exactly the clock's time, which only the fetch time can promise.
        const Row rows[] = {
            {"two hours old", zsim::FaultKind::tsStale, "7200", 7200, DotStatus::moduleOffline, 10},
            {"11 minutes ahead: fetch time", zsim::FaultKind::tsFuture, "660", 0, DotStatus::online, 0},
            {"9 minutes ahead: kept", zsim::FaultKind::tsFuture, "540", -540, DotStatus::online, 10},
            {"no ts: fetch time", zsim::FaultKind::tsAbsent, "", 0, DotStatus::online, 0},
            {"integer ts: seconds", zsim::FaultKind::tsInteger, "", 0, DotStatus::online, 10},
        };
        QTest::addColumn<zsim::FaultKind>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("expectedAgeSecs");
        QTest::addColumn<DotStatus>("dot");
        QTest::addColumn<int>("tolerance");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.kind << row.value << row.expectedAgeSecs << row.dot
                                    << row.tolerance;
    }
    void dataTimeRules() {
        QFETCH(zsim::FaultKind, kind);
        QFETCH(QString, value);
        QFETCH(qint64, expectedAgeSecs);
        QFETCH(DotStatus, dot);
        QFETCH(int, tolerance);
        // The second battery is there because a single one on "/" would send the dashboard to its
        // detail page.
        storeBatteries({directBattery(QStringLiteral("10458")), directBattery(QStringLiteral("20231187"))});
        sim->addFault({zsim::Endpoint::cloudData, kind, value, QStringLiteral("10458")});
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.wait(10000));
        // Even the two-hour-old reading counts as connected, because the fetch itself worked; its
        // age shows only in the dot.
        QVERIFY(state->poller().connectedFlags()[0]);
        QVERIFY(state->poller().lastDataTimes()[0].has_value());
        // secsTo() is positive for a data time in the past. With a timestamp 540 s ahead the age
        // is about -540, and its distance from the expected -540 stays within 10.
        const qint64 age = state->poller().lastDataTimes()[0]->secsTo(clock->now());
        QVERIFY2(qAbs(age - expectedAgeSecs) <= tolerance, qPrintable(QString::number(age)));
        QCOMPARE(state->dotStatus(0), dot);
    }

    // Covers two kinds of unusable figure in one cycle: the missing-figure value for the first
    // battery and nan words for the second. Neither may cost the battery its connected flag.
    void missingFiguresAndNanWordsReadAsZero() {
        storeBatteries({directBattery(QStringLiteral("10458")), directBattery(QStringLiteral("20231187"))});
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::missing, QStringLiteral("state_of_charge"),
                       QStringLiteral("10458")});
        // One fault covers both members, named in a comma-separated list.
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::nan, QStringLiteral("power,current"),
                       QStringLiteral("20231187")});
        LogCapture log;
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.wait(10000));
        QCOMPARE(state->poller().connectedFlags(), (QList<bool>{true, true}));
        QCOMPARE(
            state->poller().batteryData()[0].toObject().value(QStringLiteral("state_of_charge")).toDouble(),
            0.0);
        QVERIFY(log.contains(
            QStringLiteral("[_fetch] Sanitized sentinel value for key 'state_of_charge' in 10458")));
        QCOMPARE(state->poller().batteryData()[1].toObject().value(QStringLiteral("power")).toDouble(), 0.0);
        QCOMPARE(state->poller().batteryData()[1].toObject().value(QStringLiteral("current")).toDouble(),
                 0.0);
    }

    // The number 2147483647, the largest signed 32-bit integer, marks a missing figure only when
    // it is written as an integer. The poller leaves 2147483647.0 in the data, and the card deals
    // with it when it shows the figure.
    void onlyIntegerSentinelsAreReplaced() {
        // A module of our own whose figures hold the missing-figure value as integer and as real.
        QTcpServer module;
        QVERIFY(module.listen(QHostAddress::LocalHost));
        // The lambda holds a reference to the local server, which lives until the test returns and
        // so outlasts the connections it accepts.
        connect(&module, &QTcpServer::newConnection, this, [&module] {
            QTcpSocket* s = module.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] {
                const QByteArray body = J("{'state_of_charge':55,'total_voltage':53.1,"
                                          "'current':2147483647,'power':2147483647.0}");
                // The length is taken from the finished body, so the client knows where the reply
                // ends without relying on the connection being closed.
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body);
                // Closes only after the pending bytes have been written, so the reply is not cut
                // off.
                s->disconnectFromHost();
            });
        });
        // No port was given to listen(), so the system chose one; it can be read only after
        // listening has begun.
        storeBatteries(
            {moduleBattery(QStringLiteral("77777"), QStringLiteral("127.0.0.1:%1").arg(module.serverPort())),
             directBattery(QStringLiteral("10458"))});
        LogCapture log;
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.wait(10000));
        QVERIFY(state->poller().connectedFlags()[0]);
        QCOMPARE(state->poller().batteryData()[0].toObject().value(QStringLiteral("current")).toDouble(),
                 0.0);
        // The real number passes through unchanged, in contrast to the integer above.
        QCOMPARE(state->poller().batteryData()[0].toObject().value(QStringLiteral("power")).toDouble(),
                 2147483647.0);
        QVERIFY(log.contains(QStringLiteral("[_fetch] Sanitized sentinel value for key 'current' in 77777")));
        QVERIFY(!log.contains(QStringLiteral("[_fetch] Sanitized sentinel value for key 'power' in 77777")));
        // The card reads any number equal to the value as 0.
        QCOMPARE(state->cardContent(0).rows[2].value, QStringLiteral("0W"));
    }

    void latin1ReplyIsDecoded() {
        storeBatteries({directBattery(QStringLiteral("10458")), directBattery(QStringLiteral("20231187"))});
        // In Latin-1 the letter ü is the single byte 0xFC, which is not valid UTF-8. A JSON parser
        // that expects UTF-8 rejects such a body unless it is decoded first.
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::latin1, {}, QStringLiteral("10458")});
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.wait(10000));
        QVERIFY(state->poller().connectedFlags()[0]);
        // The body's text is Latin-1 ("Süd" in a text member): decoded, its figures are kept.
        QVERIFY(state->poller().batteryData()[0].has(telemetry::FigureId::stateOfCharge));
    }

    // Three batteries that cannot be asked, each for its own reason: no unique code, a DNS address
    // of blanks only, and a connection method the poller does not know.
    void skipsWhatCannotBeAsked() {
        BatteryConfig noCode = moduleBattery(QString(), sim->module(0).dnsAddress());
        BatteryConfig noDns = moduleBattery(QStringLiteral("20231187"), QStringLiteral("   "));
        storeBatteries({noCode, noDns, directBattery(QStringLiteral("20231188"))});
        // An unknown method is skipped too.
        QString configs = world->prefs().find(prefKeys::batteryConfigs).value();
        // Patches the stored JSON text, since 7 is a method the helpers above do not produce. The
        // text sought is 20 characters long, and its last occurrence belongs to the third battery,
        // the only direct one.
        configs.replace(configs.lastIndexOf(QStringLiteral("\"connectionMethod\":0")), 20,
                        QStringLiteral("\"connectionMethod\":7"));
        world->prefs().setValue(prefKeys::batteryConfigs, configs);
        LogCapture log;
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        // With nothing to ask, the cycle can end inside start(), before wait() would notice it.
        QVERIFY(done.size() == 1 || done.wait(10000));
        QVERIFY(log.contains(QStringLiteral("[_fetch] Skipping Custom DNS 0: Missing info.")));
        QVERIFY(log.contains(QStringLiteral("[_fetch] Skipping Custom DNS 1: Missing info.")));
        QVERIFY(log.contains(QStringLiteral("[_fetch] Skipping 2: Unknown method.")));
        // Skipped batteries still get an entry, so positions in the lists keep matching the
        // batteries.
        QCOMPARE(state->poller().connectedFlags(), (QList<bool>{false, false, false}));
        QCOMPARE(sim->requestLog().size(), 0);
    }

    // The delay keeps the first cycle open long enough for a second refresh() to arrive during it.
    // That refresh is dropped, not queued.
    void overlappingCyclesAreDropped() {
        storeBatteries({directBattery(QStringLiteral("10458")), directBattery(QStringLiteral("20231187"))});
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::delay, QStringLiteral("200"), QString()});
        LogCapture log;
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(state->isFetching());
        state->refresh();
        QVERIFY(log.contains(QStringLiteral("[_fetchDataForAllBatteries] Already fetching, skipping.")));
        QVERIFY(done.wait(10000));
        // One cycle over two batteries makes two requests; a larger number would mean that the
        // dropped refresh had polled as well.
        QCOMPARE(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size(), 2);
    }

    // An error from the rules is logged, but the cycle still ends with its signal and the next one
    // can run.
    void ruleEvaluationFailureIsLogged() {
        storeBatteries({directBattery(QStringLiteral("10458")), directBattery(QStringLiteral("20231187"))});
        rules->failWith = QStringLiteral("boom");
        LogCapture log;
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.wait(10000));
        QVERIFY(log.contains(QStringLiteral("[_fetchDataForAllBatteries] Notification check error: boom")));
        QVERIFY(runCycle(*state)); // polling goes on
    }

    void noBatteriesNoTimer() {
        LogCapture log;
        auto state = startDashboard();
        state->start();
        QVERIFY(log.contains(QStringLiteral("[_startDataFetching] No batteries. Not starting fetch.")));
        QVERIFY(!state->poller().isTimerRunning());
        // Lets the event loop run for a moment, so that a request sent by mistake would reach the
        // simulator before the count below.
        QTest::qWait(50);
        QCOMPARE(sim->requestLog().size(), 0);
        QVERIFY(!state->summary().hasData);
    }

    void singleBatteryJumpsToItsDetailPage() {
        storeBatteries({directBattery(QStringLiteral("10458"))});
        LogCapture log;
        auto state = startDashboard();
        QSignalSpy navigated(navigator, &RecordingNavigator::navigated);
        state->start();
        QVERIFY(state->poller().isTimerRunning()); // polling starts before the jump
        // wait() needs a signal emitted after start() has returned, so this also shows that the
        // jump comes later through the event loop.
        QVERIFY(navigated.wait(2000));
        QCOMPARE(navigator->replaced.size(), 1);
        QCOMPARE(navigator->replaced[0].kind, QStringLiteral("detail"));
        QCOMPARE(navigator->replaced[0].args.value(QStringLiteral("batteryIndex")).toInt(), 0);
        QVERIFY(log.contains(QStringLiteral(
            "[_loadAllSettingsAndInitialize] Navigating to Detail Page for single battery after loading.")));

        // Not on "/": no jump.
        navigator->replaced.clear();
        // The same single battery on another route. The earlier record was cleared, so anything
        // found below would come from this start.
        auto other = startDashboard(QStringLiteral("/other"));
        other->start();
        QTest::qWait(50);
        QVERIFY(navigator->replaced.isEmpty());
    }

    // Changes both a preference and the battery list while the settings page is open, then checks
    // that going back loads them and starts a new cycle.
    void closingSettingsReloads() {
        storeBatteries({directBattery(QStringLiteral("10458")), directBattery(QStringLiteral("20231187"))});
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.wait(10000));
        state->openSettings();
        QCOMPARE(navigator->currentRouteName(), QStringLiteral("/settings"));
        world->prefs().setValue(prefKeys::gridVoltage, QStringLiteral("230"));
        storeBatteries({directBattery(QStringLiteral("10458")), directBattery(QStringLiteral("20231187")),
                        directBattery(QStringLiteral("20231188"))});
        // Captured only from here on, so the "Called." line cannot be the one from the first
        // start.
        LogCapture log;
        navigator->pop();
        // The reload follows the pop through the event loop, so the test has to keep trying
        // instead of looking once.
        QTRY_VERIFY(log.contains(QStringLiteral("[_loadAllSettingsAndInitialize] Called.")));
        QCOMPARE(state->batteryCount(), 3);
        QCOMPARE(state->gridVoltage(), QStringLiteral("230"));
        QCOMPARE(state->poller().connectedFlags(),
                 (QList<bool>{false, false, false})); // cleared until the next cycle
        QVERIFY(done.wait(10000));
        QCOMPARE(state->poller().connectedFlags(), (QList<bool>{true, true, true}));
        // Home on "/" changes nothing.
        state->goHome();
        QVERIFY(navigator->replaced.isEmpty());
    }

    // A reload while a cycle waits for a reply (here the app coming back to the foreground after
    // a third battery was stored) must not leave the lists one battery short: the cycle after
    // the held one brings figures for every battery.
    void reloadDuringACycleKeepsEveryBattery() {
        const QList<BatteryConfig> two{directBattery(QStringLiteral("10458")),
                                       directBattery(QStringLiteral("20231187"))};
        storeBatteries(two);
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.wait(10000));

        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::delay, QStringLiteral("400"),
                       QStringLiteral("10458"), 1});
        state->refresh();
        QVERIFY(state->isFetching()); // held on the first battery's reply
        // The preferences now hold three batteries while the running cycle began with two.
        storeBatteries(two + QList<BatteryConfig>{directBattery(QStringLiteral("20231188"))});
        LogCapture log;
        // The reload happens directly in this call: the count is already three on the next line,
        // and only its fetch is refused because a cycle is running.
        Q_EMIT world->env->lifecycle().resumed();
        QCOMPARE(state->batteryCount(), 3);
        QVERIFY(log.contains(QStringLiteral("[_fetchDataForAllBatteries] Already fetching, skipping.")));

        QVERIFY(done.wait(10000)); // the held cycle installs its results
        // The three lists must match the new battery count. Had the held cycle installed lists of
        // its starting size, the third battery would have no entry.
        QCOMPARE(state->poller().connectedFlags().size(), 3);
        QCOMPARE(state->poller().batteryData().size(), 3);
        QCOMPARE(state->poller().lastDataTimes().size(), 3);
        QVERIFY(runCycle(*state));
        QCOMPARE(state->poller().connectedFlags(), (QList<bool>{true, true, true}));
        QVERIFY(state->poller().batteryData()[2].toObject().contains(QStringLiteral("state_of_charge")));
        QCOMPARE(state->dotStatus(2), DotStatus::online);
        // The first success comes from the held cycle, which went on to the new battery after the
        // reload, and the second from runCycle().
        QCOMPARE(log.count(QStringLiteral("[_fetch] Success for 20231188")), 2); // polled, and now kept
    }

    // Settings closed while a cycle waits for a reply, after one battery was removed and two
    // added: the cycle after the held one asks for exactly the saved batteries and shows them all.
    void closingSettingsDuringACycleLosesNothing() {
        const BatteryConfig first = directBattery(QStringLiteral("10458"));
        const BatteryConfig second = directBattery(QStringLiteral("20231187"));
        storeBatteries({first, second});
        auto state = startDashboard();
        QSignalSpy done(state.get(), &MainScreenState::cycleFinished);
        state->start();
        QVERIFY(done.wait(10000));
        state->openSettings();
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::delay, QStringLiteral("400"),
                       QStringLiteral("10458"), 1});
        state->refresh();
        QVERIFY(state->isFetching());
        // Two entries share the code 20231188, one asked through the cloud and one through its
        // module, so a code alone does not identify an entry.
        const QList<BatteryConfig> saved{
            first, directBattery(QStringLiteral("20231188")),
            moduleBattery(QStringLiteral("20231188"), sim->module(2).dnsAddress())};
        storeBatteries(saved); // 20231187 removed, two added
        navigator->pop();      // settings closed: the dashboard reloads
        QTRY_COMPARE(state->batteryCount(), 3);
        QVERIFY(done.wait(10000)); // the held cycle ends
        // Drops the held cycle's requests, so that the list built below holds those of the next
        // cycle only.
        sim->clearRequestLog();
        QVERIFY(runCycle(*state));
        QStringList asked;
        for (const zsim::RequestRecord& r : sim->requestLog()) {
            const int at = r.query.indexOf(QStringLiteral("unique_code="));
            // "unique_code=" has 12 characters and the longest code used here has 8. For a shorter
            // code the 8 characters run past the next "&", and section() cuts them back to the
            // code, such as 10458.
            asked << r.query.mid(at + 12, 8).section(QLatin1Char('&'), 0, 0);
        }
        // The cloud for the first two, the module for the third.
        QCOMPARE(asked, (QStringList{QStringLiteral("10458"), QStringLiteral("20231188"),
                                     QStringLiteral("20231188")}));
        QCOMPARE(state->poller().connectedFlags(), (QList<bool>{true, true, true}));
    }

    void closedScreenIgnoresLateReplies() {
        storeBatteries({directBattery(QStringLiteral("10458")), directBattery(QStringLiteral("20231187"))});
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::delay, QStringLiteral("300"), QString()});
        LogCapture log;
        auto state = startDashboard();
        state->start();
        QVERIFY(state->isFetching());
        // Destroying the dashboard does not abort the open request. Its reply still arrives and is
        // logged, which is why the checks below wait for that line first.
        state.reset(); // the cycle is still waiting for its reply
        QTRY_COMPARE_WITH_TIMEOUT(
            sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size(), 1, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("[_fetch] Success for 10458")), 3000);
        // Longer than the 300 ms delay of the replies.
        QTest::qWait(400); // time for a second request, had the cycle gone on
        // The closed dashboard's cycle ends with that reply: no further battery is asked, no
        // result is installed and the rules are not evaluated.
        QCOMPARE(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size(), 1);
        QVERIFY(!log.contains(QStringLiteral("[_fetchDataForAllBatteries] Fetch cycle complete.")));
        QCOMPARE(rules->calls, 0);
    }
};

// Needs only a QCoreApplication, so no display is required. The .moc include below is necessary
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDashboardPoller)
#include "test_dashboard_poller.moc"
