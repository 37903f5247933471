// The remote upgrade check and the firmware panel's manifest step, through the settings screen's
// state, against the simulator's echo service and cloud server.

#include "core/maintenance/remote_upgrade_check.h"
#include "core/maintenance/upgrade_page_state.h"
#include "core/platform/http_client.h"
#include "core/settings/settings_page_state.h"
#include "support/hostile_server.h"
#include "support/log_capture.h"
#include "support/recording_prompts.h"
#include "support/sim_world.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using maintenance::RemoteUpgradeCheck;
using namespace std::chrono_literals;

namespace {

// The verdicts word for word as the panel shows them.
const QString possibleVerdict = QStringLiteral("✅ Congratulations – remote firmware upgrade is possible.");
const QString natVerdict =
    QStringLiteral("⚠️ Your module is behind NAT. Upgrades only work on the same LAN.");
const QString unverifiedVerdict = QStringLiteral(
    "Could not verify module IP. Ensure the module reported data and you’re on the same network.");

BatteryConfig battery(const QString& code, const QString& name, const QString& dns = {}) {
    BatteryConfig c;
    c.uniqueCode = code;
    c.batteryId = name;
    c.dnsUrl = dns;
    c.connectionMethod = dns.isEmpty() ? ConnectionMethod::directServer : ConnectionMethod::customDNS;
    c.isSaved = true;
    return c;
}

// Listening on port 0 lets the system pick a free port. The probe goes out of scope on return and
// closes that port, so the address returned is well formed but a connection to it finds no
// listener.
QString closedAddress() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

// One simulated world with the settings state running on top of it. Members are destroyed in
// reverse order, so `state` goes before the prompts and the world it was built on; keep it
// declared last.
struct Fixture {
    SimWorld world;
    RecordingPrompts prompts;
    std::unique_ptr<SettingsPageState> state;

    // The batteries are stored before the state is created and loaded, so load() finds them.
    // Failure is returned rather than asserted, which lets the calling test stop through its own
    // QVERIFY.
    bool start(const QList<BatteryConfig>& configs) {
        if (!world.start())
            return false;
        world.storeBatteries(configs);
        state = std::make_unique<SettingsPageState>(world.services(), prompts);
        state->load();
        return true;
    }
    const RemoteUpgradeCheck& check() const { return state->remoteCheck(); }
    // The wait ends as soon as checkingNat() is false, so it relies on checkNatStatus() having
    // raised that flag by the time it returns. On a timeout the macro leaves only this helper,
    // with the failure recorded, and the calling test carries on.
    void runCheck() {
        state->checkNatStatus();
        QTRY_VERIFY_WITH_TIMEOUT(!check().checkingNat(), 15000);
    }
};

// Awaits `task` and marks its end.
QCoro::Task<> runToEnd(QCoro::Task<> task, bool* done) {
    // The caller's flag is written only after the awaited task has finished, so it must outlive
    // this coroutine. It tells a test that the work is over even when the work leaves no other
    // trace.
    co_await std::move(task);
    *done = true;
}

// The URL is taken by value because the coroutine outlives the call expression, and a reference to
// a temporary would dangle. Without a reply the status becomes -1, distinct both from an HTTP
// status and from the 0 callers start with.
QCoro::Task<> postTo(HttpClient* http, QUrl url, int* status) {
    const auto reply = co_await http->post(url, {}, "text/plain", std::chrono::seconds(5));
    *status = reply ? reply->status : -1;
}

} // namespace

// Drives the settings state as the screen would and judges the outcome by what the check exposes,
// which pages were pushed, which messages were prompted and which requests reached the simulator.
// Each data row builds a fresh Fixture, so faults and echo addresses set for one row don't carry
// over to the next.
class TestRemoteCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // `own` is only the expected beginning of the public address text, since error texts end in
    // details that vary. `module` must match exactly.
    void verdicts_data() {
        QTest::addColumn<QString>("echoIp"); // empty: the echo service is unreachable
        QTest::addColumn<int>("home");       // battery chosen (0: same connection as the echo service)
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("same address") << "203.0.113.7" << 0 << "203.0.113.7"
                                      << "203.0.113.7" << possibleVerdict;
        QTest::newRow("module behind another connection") << "203.0.113.7" << 1 << "203.0.113.7"
                                                          << "198.51.100.11" << natVerdict;
        QTest::newRow("echo told another address") << "198.51.100.99" << 0 << "198.51.100.99"
                                                   << "203.0.113.7" << natVerdict;
        QTest::newRow("echo unreachable") << "" << 0 << "Error: "
                                          << "203.0.113.7" << natVerdict;
        QTest::newRow("battery without code") << "203.0.113.7" << 2 << "203.0.113.7"
                                              << "" << unverifiedVerdict;
    }
    void verdicts() {
        QFETCH(QString, echoIp);
        QFETCH(int, home);
        QFETCH(QString, own);
        QFETCH(QString, module);
        Fixture f;
        QVERIFY(f.start(
            {battery("10458", "Home"), battery("20231187", "Cabin"), battery("", "DNS only", "127.0.0.4")}));
        // The echo address is changed after the state has been built, so these rows also depend on
        // the check reading the setting when it runs.
        if (echoIp.isEmpty())
            f.world.deployment().ipEchoUrl = closedAddress();
        else
            f.world.sim->setEchoIp(echoIp);
        // With three batteries none is chosen in advance, so the row's index is turned into a
        // battery id and set by hand before the check.
        QVERIFY(!f.state->homeBatteryId());
        f.state->setHomeBatteryId(f.state->configList().at(home).id);
        LogCapture log;
        f.runCheck();
        QVERIFY2(f.check().ownPublicIp().startsWith(own), qPrintable(f.check().ownPublicIp()));
        QCOMPARE(f.check().moduleIp(), module);
        QTEST(f.check().natResult(), "verdict");
        QVERIFY(!f.check().fetchingPublicIp());
        QVERIFY(log.contains("SettingsPage _fetchPublicIP called."));
        // Compared both ways: the error line must be logged when the echo service is unreachable
        // and must be absent in the other rows.
        QCOMPARE(log.anyContains("SettingsPage _fetchPublicIP error: "), echoIp.isEmpty());
        // Battery 2 has an empty unique code, so the check must not ask the cloud for its data at
        // all.
        if (home == 2)
            QVERIFY(f.world.sim->requestsTo(zsim::ServerKind::cloud, "/data.php").isEmpty());
        QVERIFY(f.prompts.messages.isEmpty());
        QVERIFY(!log.anyContains(f.world.sim->token()));
    }

    // The simulator program's control requests for the same: the echo address and a file that
    // no longer matches the manifest's digest.
    void simulatorControl() {
        Fixture f;
        QVERIFY(f.start({battery("10458", "Home")}));
        HttpClient& http = f.world.env->services(f.world.navigator).http;
        const QString control = f.world.sim->cloudUrl().toString() + "/_sim/";
        // 0 is no possible outcome of postTo, so each wait below holds until the reply to its own
        // request is in. The variable is set back to 0 before the later requests for the same
        // reason.
        int status = 0;
        postTo(&http, QUrl(control + "echo?ip=192.0.2.44"), &status);
        QTRY_COMPARE(status, 200);
        status = 0;
        postTo(&http, QUrl(control + "echo?ip=not-an-address"), &status);
        QTRY_COMPARE(status, 400);
        // The refused request must leave the earlier address in place: the check still reads
        // 192.0.2.44.
        f.runCheck();
        QCOMPARE(f.check().ownPublicIp(), QStringLiteral("192.0.2.44"));
        status = 0;
        postTo(&http, QUrl(control + "ota?corrupt=true"), &status);
        QTRY_COMPARE(status, 200);
    }

    // Exactly one battery: the check can run at once; two and none chosen: it does nothing.
    void homeBatteryRule() {
        Fixture one;
        QVERIFY(one.start({battery("10458", "Home")}));
        // Loading a single battery selects it as the home battery without any call to
        // setHomeBatteryId().
        QVERIFY(one.state->homeBatteryId());
        Fixture two;
        QVERIFY(two.start({battery("10458", "Home"), battery("20231187", "Cabin")}));
        QVERIFY(!two.state->homeBatteryId());
        two.state->checkNatStatus();
        QVERIFY(!two.check().checkingNat());
        // Gives the event loop time to deliver a request started by mistake; without the pause the
        // empty request list would prove little.
        QTest::qWait(50);
        QVERIFY(two.world.sim->requestsTo(zsim::ServerKind::echo).isEmpty());
    }

    // Two kinds of failure with different texts: an HTTP error status gives "Error 503", an
    // unreadable body gives "Error: " and a detail. Neither equals the module's address, so both
    // end in the NAT verdict.
    void echoReplies_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("own");
        QTest::newRow("status") << "echo:status=503"
                                << "Error 503";
        QTest::newRow("not JSON") << "echo:not-json"
                                  << "Error: ";
    }
    void echoReplies() {
        QFETCH(QString, fault);
        Fixture f;
        QVERIFY(f.start({battery("10458", "Home")}));
        f.world.sim->addFault(*zsim::parseFault(fault));
        f.runCheck();
        QFETCH(QString, own);
        QVERIFY2(f.check().ownPublicIp().startsWith(own), qPrintable(f.check().ownPublicIp()));
        QCOMPARE(f.check().natResult(), natVerdict);
    }

    // The firmware panel: the manifest read at the built-in address opens the upgrade screen.
    void manifestOpensTheUpgradeScreen() {
        Fixture f;
        QVERIFY(f.start({battery("10458", "Home")}));
        LogCapture log;
        f.state->navigateToUpgradePage();
        // The manifest is fetched asynchronously, so the page request appears only once the event
        // loop has run.
        QTRY_COMPARE(f.world.navigator.pushed.size(), 1);
        const PageRequest opened = f.world.navigator.pushed.first();
        QCOMPARE(opened.kind, QStringLiteral("upgrade"));
        const auto args = maintenance::UpgradeArgs::fromMap(opened.args);
        QCOMPARE(args.deviceIp, QString()); // no check has run yet
        QCOMPARE(args.firmwareVersion, f.world.sim->publishedVersion());
        QCOMPARE(args.firmwareFile, f.world.sim->publishedFile());
        // The battery has the code 10458, yet the firmware panel's route passes no unique code on.
        QVERIFY(!args.uniqueCode);
        QCOMPARE(args.sha256, std::optional<QString>(f.world.sim->publishedSha256()));
        QVERIFY(log.contains("SettingsPage Navigating to UpgradePage."));
        // After a check the public address goes along.
        f.runCheck();
        f.state->navigateToUpgradePage();
        QTRY_COMPARE(f.world.navigator.pushed.size(), 2);
        QCOMPARE(maintenance::UpgradeArgs::fromMap(f.world.navigator.pushed.last().args).deviceIp,
                 QStringLiteral("203.0.113.7"));
    }

    // The upgrade screen opened from the firmware panel gets this computer's public address only
    // when the check found a real one: an error text shown under "Your Public IP" is no address.
    void publicAddressHandedOn_data() {
        QTest::addColumn<QString>("echo"); // "ip:<text>", "fault:<fault>", "body:<reply>" or "closed"
        QTest::addColumn<QString>("own");  // how ownPublicIp begins
        QTest::addColumn<QString>("deviceIp");
        QTest::newRow("address") << "ip:203.0.113.7"
                                 << "203.0.113.7"
                                 << "203.0.113.7";
        QTest::newRow("IPv6 address") << "ip:2001:db8::7"
                                      << "2001:db8::7"
                                      << "2001:db8::7";
        QTest::newRow("status") << "fault:echo:status=503"
                                << "Error 503"
                                << "";
        QTest::newRow("not JSON") << "fault:echo:not-json"
                                  << "Error: "
                                  << "";
        QTest::newRow("unreachable") << "closed"
                                     << "Error: "
                                     << "";
        // Valid JSON without an "ip" member is not treated as an error: the text is "Unavailable",
        // and no address is handed on.
        QTest::newRow("no ip member") << R"(body:{"address": "203.0.113.7"})"
                                      << "Unavailable"
                                      << "";
        // Lenient IPv4 parsers read 203.7 as 203.0.0.7. The text is still shown as the own address
        // but must not reach the upgrade screen.
        QTest::newRow("IPv4 shorthand") << "ip:203.7"
                                        << "203.7"
                                        << "";
        QTest::newRow("ip that is no address") << "ip:unknown"
                                               << "unknown"
                                               << "";
    }
    void publicAddressHandedOn() {
        QFETCH(QString, echo);
        QFETCH(QString, own);
        QFETCH(QString, deviceIp);
        // Declared before the fixture so that it outlives the state that talks to it. It starts
        // listening only in the "body:" row.
        HostileServer echoServer(HostileServer::Behaviour::completeBody);
        Fixture f;
        QVERIFY(f.start({battery("10458", "Home")}));
        // The prefix is cut off by length, not by splitting at colons, because the rest may
        // contain colons itself: "ip:2001:db8::7" leaves 2001:db8::7 and "fault:echo:status=503"
        // leaves echo:status=503.
        if (echo.startsWith("ip:")) {
            f.world.sim->setEchoIp(echo.mid(3));
        } else if (echo.startsWith("fault:")) {
            f.world.sim->addFault(*zsim::parseFault(echo.mid(6)));
        } else if (echo.startsWith("body:")) {
            echoServer.setBody(echo.mid(5).toUtf8());
            QVERIFY(echoServer.listen());
            f.world.deployment().ipEchoUrl = QStringLiteral("http://127.0.0.1:%1/").arg(echoServer.port());
        } else {
            f.world.deployment().ipEchoUrl = closedAddress();
        }
        f.runCheck();
        QVERIFY2(f.check().ownPublicIp().startsWith(own), qPrintable(f.check().ownPublicIp()));
        f.state->navigateToUpgradePage();
        QTRY_COMPARE(f.world.navigator.pushed.size(), 1);
        QCOMPARE(maintenance::UpgradeArgs::fromMap(f.world.navigator.pushed.first().args).deviceIp, deviceIp);
    }

    // The settings screen closed, or its state gone, while the manifest was on its way: nothing
    // opens and no message appears over whatever screen is shown by then.
    void closedBeforeTheManifestArrives_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("destroyed"); // the state is deleted, not only told the screen closed
        // With the 500 ms limit set in the test, a delay of 300 ms leaves time to close the screen
        // and still lets the reply arrive, while 3000 ms runs into the limit.
        const QStringList late{"ota:delay=300"};
        const QStringList late404{"ota:delay=300", "ota:status=404"};
        const QStringList tooLate{"ota:delay=3000"}; // longer than the manifest's limit
        QTest::newRow("manifest, screen closed") << late << false;
        QTest::newRow("manifest, state gone") << late << true;
        QTest::newRow("404, screen closed") << late404 << false;
        QTest::newRow("404, state gone") << late404 << true;
        QTest::newRow("unreachable, screen closed") << tooLate << false;
        QTest::newRow("unreachable, state gone") << tooLate << true;
    }
    void closedBeforeTheManifestArrives() {
        QFETCH(QStringList, faults);
        QFETCH(bool, destroyed);
        Fixture f;
        QVERIFY(f.start({battery("10458", "Home")}));
        for (const QString& fault : faults)
            f.world.sim->addFault(*zsim::parseFault(fault));
        f.state->setManifestTimeout(500ms);
        bool done = false;
        // The call runs up to its first wait and returns with the request pending, so the close or
        // deletion below falls in the middle of the fetch.
        runToEnd(f.state->navigateToUpgradePage(), &done);
        if (destroyed)
            f.state.reset();
        else
            f.state->screenClosed();
        // Waiting for the end of the task makes the empty lists below meaningful: they are read
        // after the reply or timeout was handled, not before. It also shows that the task finishes
        // when its state is gone.
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        // Exactly one manifest request shows that the fetch had really begun before the screen
        // went away, and that it was not repeated.
        QCOMPARE(f.world.sim->requestsTo(zsim::ServerKind::cloud, "/ota/manifest.json").size(), 1);
        QCOMPARE(f.prompts.messageTexts(), QStringList());
        QVERIFY(f.world.navigator.pushed.isEmpty());
    }

    // An HTTP error and a timeout each have their own message, whereas a manifest that is not JSON
    // ends without one. The upgrade page stays closed in all three.
    void manifestFailures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message"); // empty: none
        QTest::newRow("404") << "ota:status=404"
                             << "Error 404 fetching manifest";
        QTest::newRow("slow") << "ota:delay=3000"
                              << "Cannot reach OTA server";
        QTest::newRow("not JSON") << "ota:not-json"
                                  << "";
    }
    void manifestFailures() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        Fixture f;
        QVERIFY(f.start({battery("10458", "Home")}));
        f.world.sim->addFault(*zsim::parseFault(fault));
        f.state->setManifestTimeout(500ms);
        bool done = false;
        runToEnd(f.state->navigateToUpgradePage(), &done);
        // In the row without a message nothing visible marks the end, so the flag is what shows
        // that the attempt is over.
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QCOMPARE(f.prompts.messageTexts(), message.isEmpty() ? QStringList() : QStringList{message});
        QVERIFY(f.world.navigator.pushed.isEmpty());
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop for the network code
// without needing a display. The generated moc file is included after it because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestRemoteCheck)
#include "test_remote_check.moc"
