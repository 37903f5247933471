// Wi-Fi provisioning: detection on the computer's addresses (a fixed list), the one-time local
// network request, and the credentials sent to the simulator's setup module.

#include "core/app/app_globals.h"
#include "core/maintenance/wifi_setup_state.h"
#include "core/platform/http_client.h"
#include "fixed_network_watch.h"
#include "support/log_capture.h"
#include "support/recording_prompts.h"
#include "support/sim_world.h"

#include <QSignalSpy>
#include <QTest>

using namespace maintenance;
using namespace std::chrono_literals;

namespace {

// A whole simulated installation for one test: the tests call start(), then open() on the state,
// change the addresses or send credentials, and read the results from the simulator and the
// recorded prompts. `state` is declared last, so it is destroyed before the world, prompts and
// network it was built with.
struct Fixture {
    SimWorld world;
    RecordingPrompts prompts;
    FixedNetworkWatch network;
    std::unique_ptr<WifiSetupState> state;

    // The state is created only once the world runs and the addresses are in place, so the first
    // detection in open() already sees them. On failure `state` stays null, so callers must check
    // the result before touching it.
    bool start(const QStringList& addresses) {
        if (!world.start())
            return false;
        network.set(addresses, false);
        state = std::make_unique<WifiSetupState>(world.services(), prompts, network);
        return true;
    }
    // Counts only requests for "/" on the setup server. Credentials go to "/wifi_save", so sending
    // them never changes this number.
    int pokes() const { return int(world.sim->requestsTo(zsim::ServerKind::setup, "/").size()); }
    // Returns while the request is still under way; the outcome reaches `prompts.outcomes` later,
    // so callers wait for it with QTRY_COMPARE.
    void send(const QString& ssid, const QString& password) {
        state->setSsid(ssid);
        state->setPassword(password);
        state->sendToEsp32();
    }
};

} // namespace

class TestWifiSetup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void detection_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<bool>("onSetup");
        QTest::newRow("setup address") << QStringList{"10.0.0.5", "192.168.4.23"} << true;
        QTest::newRow("192.168.40.x is another network") << QStringList{"192.168.40.2"} << false;
        QTest::newRow("192.168.44.x") << QStringList{"192.168.44.2"} << false;
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("IPv6 only") << QStringList{"2001:db8::4"} << false;
    }
    void detection() {
        QFETCH(QStringList, addresses);
        QFETCH(bool, onSetup);
        Fixture f;
        QVERIFY(f.start(addresses));
        // Checking holds from construction until open(), which must finish the first detection
        // before it returns: no event loop runs between these lines.
        QVERIFY(f.state->checkingAp());
        f.state->open();
        QVERIFY(!f.state->checkingAp());
        QCOMPARE(f.state->isOnSetupNetwork(), onSetup);
    }

    // The view follows the network: change events at once, the timer within its period, and
    // the checking view never comes back.
    void followsTheNetwork() {
        Fixture f;
        QVERIFY(f.start({"10.0.0.5"}));
        // Shortened so that about ten periods fit into the 1000 ms wait below.
        f.state->setDetectInterval(100ms);
        f.state->open();
        QVERIFY(!f.state->isOnSetupNetwork());
        // With `true` the list announces its change. The next line does not wait, so the state has
        // to react within this call.
        f.network.set({"192.168.4.23"}, true);
        QVERIFY(f.state->isOnSetupNetwork());
        f.state->setSsid("kept");
        f.network.set({"10.0.0.5"}, false); // no event: the timer sees it
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->isOnSetupNetwork(), 1000);
        QVERIFY(!f.state->checkingAp());
        // Losing the setup network changes the view but must not clear what the user typed.
        QCOMPARE(f.state->ssid(), QStringLiteral("kept"));
        // Once closed, the screen must ignore both sources: the event raised on the next line and
        // the timer, for which 250 ms covers two periods of 100 ms.
        f.state->screenClosed();
        f.network.set({"192.168.4.23"}, true);
        QTest::qWait(250);
        QVERIFY(!f.state->isOnSetupNetwork());
    }

    // Once after the first frame each time the screen opens, and once more at the first
    // successful detection of the run.
    void localNetworkRequest() {
        Fixture f;
        QVERIFY(f.start({"10.0.0.5"}));
        // The flag lives in the application's globals, not in the state, so it outlasts one screen
        // and is shared by the second one below.
        QVERIFY(!f.world.env->globals().localNetworkPoked);
        f.state->open();
        f.state->firstFrameDrawn();
        QTRY_COMPARE(f.pokes(), 1);
        f.network.set({"192.168.4.23"});
        QVERIFY(f.world.env->globals().localNetworkPoked);
        QTRY_COMPARE(f.pokes(), 2);
        // Leaving and rejoining the network must not ask again, because the flag is already set.
        // An extra request here would show up in the final count of 3.
        f.network.set({"10.0.0.5"});
        f.network.set({"192.168.4.23"});
        // A second screen of the same run: only its first frame asks.
        WifiSetupState again(f.world.services(), f.prompts, f.network);
        // This screen opens while already on the setup network, yet the detection adds nothing;
        // the third request comes from firstFrameDrawn().
        again.open();
        again.firstFrameDrawn();
        QTRY_COMPARE(f.pokes(), 3);
        // QTRY_COMPARE stops as soon as the count reaches 3, so this pause gives a surplus request
        // time to arrive before the count is checked again.
        QTest::qWait(100);
        QCOMPARE(f.pokes(), 3);
    }

    // `storedSsid` is what the module should hold after decoding, `body` the encoded form. A space
    // becomes "+", "@" becomes %40, and "é" becomes its two UTF-8 bytes, %C3%A9.
    void credentials_data() {
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("storedSsid");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("trimmed SSID, untrimmed password")
            << "  My Home WiFi "
            << " p@ss word "
            << "My Home WiFi" << QByteArray("ssid=My+Home+WiFi&password=+p%40ss+word+");
        QTest::newRow("empty password") << "Cabin"
                                        << ""
                                        << "Cabin" << QByteArray("ssid=Cabin&password=");
        QTest::newRow("UTF-8 and reserved bytes")
            << "Café&Co"
            << "a=b+c"
            << "Café&Co" << QByteArray("ssid=Caf%C3%A9%26Co&password=a%3Db%2Bc");
    }
    void credentials() {
        QFETCH(QString, ssid);
        QFETCH(QString, password);
        QFETCH(QString, storedSsid);
        QFETCH(QByteArray, body);
        // Checks the encoder alone. The request really sent is checked further down through the
        // values the simulator decoded from it.
        QCOMPARE(formEncode({{"ssid", ssid.trimmed()}, {"password", password}}), body);
        Fixture f;
        QVERIFY(f.start({"192.168.4.23"}));
        f.state->open();
        // Capturing starts before the send, so everything logged during it is covered.
        LogCapture log;
        f.send(ssid, password);
        QVERIFY(f.state->sending());
        QTRY_COMPARE(f.prompts.outcomes.size(), 1);
        QVERIFY(!f.state->sending());
        QCOMPARE(f.world.sim->lastWifiCredentials().ssid, storedSsid);
        QCOMPARE(f.world.sim->lastWifiCredentials().password, password);
        const RecordingPrompts::Outcome shown = f.prompts.outcomes.first();
        QCOMPARE(shown.icon, OutcomeIcon::success);
        QCOMPARE(shown.text,
                 QStringLiteral("\u2705 Credentials saved\n\nYour network details were accepted.\nThe "
                                "module will reboot and try to\njoin \u201c%1\u201d.")
                     .arg(storedSsid));
        QCOMPARE(shown.button, QStringLiteral("OK"));
        // The trimmed password is searched for because it also matches a line holding the
        // untrimmed one. An empty password is left out, since any text contains the empty string.
        if (!password.trimmed().isEmpty())
            QVERIFY(!log.anyContains(password.trimmed()));
    }

    // Three spaces trim to nothing, so the send stops at the field error. The short wait lets a
    // wrongly started request reach the simulator before its list is checked, and new text in the
    // field clears the error at once.
    void blankSsidIsRefused() {
        Fixture f;
        QVERIFY(f.start({"192.168.4.23"}));
        f.state->open();
        f.send("   ", "secret");
        QCOMPARE(f.state->ssidError(), QStringLiteral("Enter SSID"));
        QVERIFY(!f.state->sending());
        QTest::qWait(50);
        QVERIFY(f.world.sim->requestsTo(zsim::ServerKind::setup, "/wifi_save").isEmpty());
        f.state->setSsid("x");
        QVERIFY(f.state->ssidError().isEmpty());
    }

    // A 500 is still an answer and gets the warning icon; silence from the module gets the failure
    // icon and the advice to check the network.
    void moduleFailures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");
        QTest::newRow("500")
            << "setup:status=500" << int(OutcomeIcon::warning)
            << "\u26a0\ufe0f  Error\n\nThe ESP32 responded with HTTP 500.\nPlease retry. If it "
               "persists, reset the module.";
        QTest::newRow("no answer")
            << "setup:hang" << int(OutcomeIcon::failure)
            << "\u26a0\ufe0f  Timeout\n\nNo reply from 192.168.4.1.\nCheck that you\u2019re "
               "still on \u201czelvion_setup\u201d and retry.";
    }
    void moduleFailures() {
        QFETCH(QString, fault);
        Fixture f;
        QVERIFY(f.start({"192.168.4.23"}));
        f.world.sim->addFault(*zsim::parseFault(fault));
        // Far below the 5000 ms wait, so the row in which the module hangs ends by timeout within
        // the test.
        f.state->setSendTimeout(400ms);
        f.state->open();
        f.send("Home", "pw");
        f.send("Home", "pw"); // ignored while sending
        QTRY_COMPARE_WITH_TIMEOUT(f.prompts.outcomes.size(), 1, 5000);
        QFETCH(int, icon);
        QCOMPARE(int(f.prompts.outcomes.first().icon), icon);
        QTEST(f.prompts.outcomes.first().text, "text");
        // One request after two send() calls shows that the second was dropped and that a failure
        // is not retried.
        QCOMPARE(f.world.sim->requestsTo(zsim::ServerKind::setup, "/wifi_save").size(), 1);
        QCOMPARE(f.world.sim->lastWifiCredentials().count, 0);
    }

    // The module's status code alone decides: a 200 with an error page is saved, any other status
    // is an error whatever the body says.
    void outcomeOfTheModulesAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("200 with an error page")
            << 200 << QByteArray("<html>error</html>") << int(OutcomeIcon::success)
            << "[_sendToEsp32] The module accepted the credentials.";
        QTest::newRow("204") << 204 << QByteArray() << int(OutcomeIcon::warning)
                             << "[_sendToEsp32] The module answered HTTP 204.";
        QTest::newRow("302 to a saved page") << 302 << QByteArray("saved") << int(OutcomeIcon::warning)
                                             << "[_sendToEsp32] The module answered HTTP 302.";
    }
    // Calls wifiSaveOutcome() directly with made-up replies, so no world or network is needed. The
    // case without a reply does not depend on the row and is simply repeated for each.
    void outcomeOfTheModulesAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const WifiSaveOutcome outcome =
            wifiSaveOutcome(HttpReply{status, body, QByteArrayLiteral("text/html")}, QStringLiteral("Home"));
        QTEST(int(outcome.icon), "icon");
        QTEST(outcome.logLine, "logLine");
        const WifiSaveOutcome noReply = wifiSaveOutcome(
            failure(HttpFailure{HttpError::socket, QStringLiteral("refused")}), QStringLiteral("Home"));
        QCOMPARE(noReply.icon, OutcomeIcon::failure);
        QCOMPARE(noReply.logLine, QStringLiteral("[_sendToEsp32] No reply: refused"));
    }

    // Needs neither an address nor open(): the password is hidden from construction on.
    void passwordVisibility() {
        Fixture f;
        QVERIFY(f.start({}));
        QVERIFY(f.state->hidePassword());
        f.state->togglePasswordVisibility();
        QVERIFY(!f.state->hidePassword());
    }
};

// No widgets are used here, so a QCoreApplication is enough; its event loop still drives the
// timers and sockets.
QTEST_GUILESS_MAIN(TestWifiSetup)
#include "test_wifi_setup.moc"
