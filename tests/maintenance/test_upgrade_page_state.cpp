// The upgrade screen's state against the simulator: battery list, module addresses, the rules of
// the start button, and whole upgrades (good, refused and stopped) with the request log as proof.

#include "core/maintenance/upgrade_page_state.h"
#include "sim/firmware.h"
#include "support/battery_configs.h"
#include "support/hostile_server.h"
#include "support/recording_prompts.h"
#include "support/sim_world.h"
#include "upload_listener.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>

using namespace maintenance;
using namespace std::chrono_literals;

namespace {

// Call order matters here: start(), then stored batteries and any changed cloud address, then
// open(), then target() or the field setters, then runToEnd(). `state` is null until open(), so
// target() and runToEnd() need it first. `state` is also declared last, so it is destroyed before
// the prompts and the world it was built with.
struct Fixture {
    SimWorld world;
    RecordingPrompts prompts;
    std::unique_ptr<UpgradePageState> state;

    // The result is handed back, not checked here, because QVERIFY returns from the function it
    // stands in; checked in the test body, a failed start ends the test itself.
    Result<void> start() { return world.start(); }

    // The battery list is read by the time this returns, while the addresses arrive later through
    // the event loop. A second call would destroy the earlier state and leave references to it
    // dangling.
    UpgradePageState& open(UpgradeArgs args) {
        state = std::make_unique<UpgradePageState>(world.services(), prompts, std::move(args));
        state->open();
        return *state;
    }

    // Without a code the battery stays open to choose and the first stored one is selected. The
    // digest is left out, yet refusedFiles() still expects a checksum refusal with these
    // arguments, so that check does not depend on the caller passing one.
    UpgradeArgs publishedArgs(std::optional<QString> code = std::nullopt) {
        return {QString(), world.sim->publishedVersion(), world.sim->publishedFile(), std::move(code),
                std::nullopt};
    }

    // Points host and port at module `index`'s upgrade port.
    void target(int index) {
        // This overwrites whatever the address lookup put into the host field. The index is the
        // simulator's module, not the position in the stored list: in these tests 10458 is module
        // 0, 20231187 module 1 and 20231188 module 2.
        state->setHostField(world.sim->module(index).address.toString());
        state->setPortField(QString::number(world.sim->module(index).upgradePort));
    }

    // The count is not filtered by battery, so 0 means that none of the simulator's modules got an
    // upload. The path alone would not tell enough, since the cloud serves its firmware files
    // under /ota/ too.
    int uploadsReceived() const {
        return int(world.sim->requestsTo(zsim::ServerKind::moduleUpgrade, "/ota").size());
    }

    bool runToEnd() {
        // The spy has to exist before start(), because a refusal can end the upgrade inside that
        // call. QSignalSpy::wait() sees just the signals that come after it is called, so without
        // the count() check such an early end would look like a 15 second timeout.
        QSignalSpy finished(state.get(), &UpgradePageState::upgradeFinished);
        state->start();
        return finished.count() > 0 || finished.wait(15000);
    }
};

} // namespace

// Tests that need the simulator build their own Fixture, so firmware versions, faults and the
// request log do not carry over from one test or data row to the next.
class TestUpgradePageState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rules pinned here: blanks around the number are dropped, one sign is allowed, 0x means
    // hexadecimal (0x1F40 is 4096 + 3840 + 64 = 8000), and text that is not a number gives 7000.
    // The range 1 to 65535 is not applied at this stage; invalidPortsRefused() shows where it is.
    void portField_data() {
        QTest::addColumn<QString>("text");
        // Test data must have exactly the column's type, so the rows wrap their numbers in
        // qint64(); a plain int would make the row fail at run time.
        QTest::addColumn<qint64>("port");
        QTest::newRow("plain") << "8000" << qint64(8000);
        QTest::newRow("blanks around") << "  7100 " << qint64(7100);
        QTest::newRow("plus sign") << "+9000" << qint64(9000);
        QTest::newRow("minus sign: read, refused when connecting") << "-5" << qint64(-5);
        QTest::newRow("hex") << "0x1F40" << qint64(8000);
        QTest::newRow("letters") << "abc" << qint64(7000);
        QTest::newRow("empty") << "" << qint64(7000);
        QTest::newRow("two signs") << "+-5" << qint64(7000);
        QTest::newRow("out of port range: read as is") << "70000" << qint64(70000);
        QTest::newRow("beyond int: read as is") << "99999999999" << qint64(99999999999);
        QTest::newRow("beyond int, negative") << "-99999999999" << qint64(-99999999999);
        // A number too large for 64 bits is still a number, so it goes to the nearest end of the
        // range and does not fall back to 7000. That way it is refused later as an invalid port,
        // where 7000 would be tried as a real one.
        QTest::newRow("beyond 64 bits: largest") << "99999999999999999999999" << qint64(9223372036854775807);
        QTest::newRow("beyond 64 bits, hex: largest")
            << "0x1FFFFFFFFFFFFFFFFF" << qint64(9223372036854775807);
        // The smallest value comes from numeric_limits because C++ has no negative literals: the
        // minus would be applied to 9223372036854775808, which does not fit into qint64.
        QTest::newRow("beyond 64 bits, negative: smallest")
            << "-99999999999999999999999" << std::numeric_limits<qint64>::min();
        // The whole text has to be a number: the readable digits in front of the x are not used,
        // and the size of the number makes no difference.
        QTest::newRow("digits then letters") << "99999999999x" << qint64(7000);
    }
    void portField() {
        QFETCH(QString, text);
        QTEST(parseUpgradePort(text), "port");
    }

    // A port the module cannot have is refused with the upload's message, whatever its size:
    // nothing reaches any module, and no other port is tried in its place.
    void invalidPortsRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("above 65535")
            << "70000"
            << "Connection error: Invalid port 70000: a port is a number from 1 to 65535";
        QTest::newRow("zero") << "0"
                              << "Connection error: Invalid port 0: a port is a number from 1 to 65535";
        QTest::newRow("beyond int")
            << "99999999999"
            << "Connection error: Invalid port 99999999999: a port is a number from 1 to 65535";
        QTest::newRow("beyond int, negative")
            << "-99999999999"
            << "Connection error: Invalid port -99999999999: a port is a number from 1 to 65535";
        // The message shows the port as parsed, not as typed: the 23 digits have already become
        // the largest 64-bit value.
        QTest::newRow("beyond 64 bits")
            << "99999999999999999999999"
            << "Connection error: Invalid port 9223372036854775807: a port is a number from 1 to 65535";
    }
    void invalidPortsRefused() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        Fixture f;
        QVERIFY(f.start());
        f.world.storeBatteries({savedBattery("10458", "")});
        f.open(f.publishedArgs(QStringLiteral("10458")));
        // The host is made valid first and then just the port is replaced, so the port is the sole
        // reason left for a refusal.
        f.target(0);
        f.state->setPortField(text);
        QVERIFY(f.runToEnd());
        // The whole list is compared, so an additional message, for example from the address
        // lookup, would fail the test as well.
        QCOMPARE(f.prompts.messageTexts(), QStringList{message});
        QCOMPARE(f.uploadsReceived(), 0);
        QCOMPARE(f.world.sim->firmwareVersion(0), QStringLiteral("1.4.2"));
    }

    // Opened by the settings screen: the first battery is chosen and its addresses fill the
    // fields; the host field follows the method.
    void addressesOfTheChosenBattery() {
        Fixture f;
        QVERIFY(f.start());
        f.world.storeBatteries({savedBattery("10458", "Garage"), savedBattery("20231187", "")});
        UpgradePageState& s = f.open(f.publishedArgs());
        QVERIFY(!s.loadingConfigs());
        QCOMPARE(s.batteryChoices().size(), 2);
        QCOMPARE(s.batteryChoices().at(0).label(), QStringLiteral("Garage"));
        // A battery stored with an empty name is labelled with its code.
        QCOMPARE(s.batteryChoices().at(1).label(), QStringLiteral("20231187"));
        QCOMPARE(s.selectedCode(), std::optional<QString>("10458"));
        // The lookup is asynchronous, so the local address is waited for. The public one is
        // compared right after it without waiting, which requires both to be set from the same
        // reply.
        QTRY_COMPARE(s.localIp(), f.world.sim->module(0).address.toString());
        QCOMPARE(s.publicIp(), QStringLiteral("203.0.113.7"));
        QCOMPARE(s.hostField(), s.localIp());
        s.chooseMode(UpgradeMode::remote);
        QCOMPARE(s.hostField(), QStringLiteral("203.0.113.7"));
        // Choosing another battery has to start a new lookup; the local address then changes from
        // module 0's to module 1's.
        s.chooseBattery(QStringLiteral("20231187"));
        QTRY_COMPARE(s.localIp(), f.world.sim->module(1).address.toString());
        QVERIFY(f.prompts.messages.isEmpty());
    }

    // Opened from a detail page: the battery is fixed, whatever the list holds.
    void openedWithTheBatterysCode() {
        Fixture f;
        QVERIFY(f.start());
        // The fixed battery is stored second, so a state that simply took the first entry would
        // select 10458 and fail here.
        f.world.storeBatteries({savedBattery("10458", "Garage"), savedBattery("20231188", "Shed")});
        UpgradeArgs args = f.publishedArgs(QStringLiteral("20231188"));
        args.deviceIp = QStringLiteral("192.168.1.50");
        UpgradePageState& s = f.open(args);
        QCOMPARE(s.selectedCode(), std::optional<QString>("20231188"));
        // The opener's address stands in the host field straight after open(), before the lookup
        // has answered.
        QCOMPARE(s.hostField(), QStringLiteral("192.168.1.50"));
        QTRY_COMPARE(s.localIp(), f.world.sim->module(2).address.toString());
        const auto asked = f.world.sim->requestsTo(zsim::ServerKind::cloud, "/data.php");
        // Exactly one request shows that the first stored battery was not looked up before the
        // fixed one took over.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().code, QStringLiteral("20231188"));
    }

    // The battery selected first: the fixed one, else the opener's preselection when it is in the
    // list, else the first; the preselection survives the route's argument map.
    void firstSelection_data() {
        QTest::addColumn<QVariantMap>("args");
        QTest::addColumn<QString>("selected");
        QTest::newRow("nothing named: the first") << QVariantMap{} << QStringLiteral("10458");
        QTest::newRow("preselected in the list")
            << QVariantMap{{"preselectedCode", "20231188"}} << QStringLiteral("20231188");
        QTest::newRow("preselected, not in the list: the first")
            << QVariantMap{{"preselectedCode", "99999"}} << QStringLiteral("10458");
        // The fixed code 20231187 is not among the two stored batteries, so this row also shows
        // that a fixed code need not be in the list, unlike a preselected one.
        QTest::newRow("fixed wins over preselected")
            << QVariantMap{{"uniqueCode", "20231187"}, {"preselectedCode", "20231188"}}
            << QStringLiteral("20231187");
    }
    void firstSelection() {
        QFETCH(QVariantMap, args);
        QFETCH(QString, selected);
        Fixture f;
        QVERIFY(f.start());
        f.world.storeBatteries({savedBattery("10458", "Garage"), savedBattery("20231188", "Shed")});
        QVariantMap map = f.publishedArgs().toMap();
        // Inserting a map replaces the values of keys that are already there, so the row's entries
        // win over those from publishedArgs().
        map.insert(args);
        const UpgradeArgs opened = UpgradeArgs::fromMap(map);
        // One more trip through the map has to leave the preselection as it was, including when
        // none is set.
        QCOMPARE(UpgradeArgs::fromMap(opened.toMap()).preselectedCode, opened.preselectedCode);
        UpgradePageState& s = f.open(opened);
        QCOMPARE(s.selectedCode(), std::optional<QString>(selected));
        QTRY_COMPARE(f.world.sim->requestsTo(zsim::ServerKind::cloud, "/data.php").size(), 1);
        QCOMPARE(f.world.sim->requestsTo(zsim::ServerKind::cloud, "/data.php").first().code, selected);
    }

    void pickIp_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        // The two addresses are merged one by one: the local one from "sensor" replaces the
        // top-level one, while the public one, which "sensor" does not give, stays as the top
        // level has it.
        QTest::newRow("sensor wins over top level")
            << R"({"local_ip":"10.0.0.1","ip_address":"1.1.1.1","sensor":{"local_ip":"10.0.0.2"}})"
            << "10.0.0.2"
            << "1.1.1.1";
        QTest::newRow("only local: remote takes it") << R"({"local_ip":"10.0.0.3"})"
                                                     << "10.0.0.3"
                                                     << "10.0.0.3";
        // A null does not erase an address already known, so the local field keeps what the opener
        // passed while the public one is taken from "sensor".
        QTest::newRow("null leaves as it was: the opener's address")
            << R"({"local_ip":null,"sensor":{"ip_address":"2.2.2.2"}})"
            << "192.168.1.9"
            << "2.2.2.2";
    }
    // Replies the simulator does not give, from a fixed server.
    void pickIp() {
        QFETCH(QString, reply);
        // The server is declared before the Fixture and so outlives the state that sends requests
        // to it.
        HostileServer cloud(HostileServer::Behaviour::completeBody);
        cloud.setBody(reply.toUtf8());
        QVERIFY(cloud.listen());
        Fixture f;
        QVERIFY(f.start());
        // The cloud address has to be replaced before open(), which builds the state from the
        // services and starts the lookup.
        f.world.deployment().cloudUrl = cloud.url().toString(QUrl::StripTrailingSlash);
        f.world.storeBatteries({savedBattery("10458", "")});
        UpgradeArgs args = f.publishedArgs();
        args.deviceIp = QStringLiteral("192.168.1.9");
        UpgradePageState& s = f.open(args);
        QSignalSpy refreshed(&s, &UpgradePageState::hostFieldChanged);
        // The host field already holds the opener's address, so in the row with null a comparison
        // without this wait would pass before the reply had been read.
        QVERIFY(refreshed.wait());
        QTEST(s.hostField(), "local");
        s.chooseMode(UpgradeMode::remote);
        QTEST(s.hostField(), "remote");
    }

    void addressMessages_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("no address") << 200 << QByteArray(R"({"sensor":{}})")
                                    << "Device replied\u2014but no IP fields found.";
        // The status counts before the body: "{}" has no address either, but with 503 the message
        // names the server error and not the missing fields.
        QTest::newRow("server error") << 503 << QByteArray("{}") << "Server error 503";
        // A reply with status 200 whose JSON is not an object gets the same message as a server
        // that cannot be reached.
        QTest::newRow("not an object") << 200 << QByteArray("[1]") << "Unable to reach server.";
    }
    void addressMessages() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        HostileServer cloud(HostileServer::Behaviour::completeBody);
        cloud.setStatus(status);
        cloud.setBody(body);
        QVERIFY(cloud.listen());
        Fixture f;
        QVERIFY(f.start());
        f.world.deployment().cloudUrl = cloud.url().toString(QUrl::StripTrailingSlash);
        f.world.storeBatteries({savedBattery("10458", "")});
        f.open(f.publishedArgs());
        QTRY_COMPARE(f.prompts.messages.size(), 1);
        QTEST(f.prompts.messages.first().text, "message");
        QCOMPARE(f.prompts.messages.first().duration, 8000ms);
    }

    // The start button's own refusals: nothing is downloaded.
    void startRefusals() {
        Fixture f;
        QVERIFY(f.start());
        // A stored list that cannot be parsed gives no batteries and no selection. It also brings
        // no message, since the comparison after the first start() finds the host message alone.
        f.world.prefs().setValue(prefKeys::batteryConfigs, QStringLiteral("not json"));
        UpgradePageState& s = f.open(f.publishedArgs());
        QVERIFY(s.batteryChoices().isEmpty());
        QVERIFY(!s.selectedCode());
        // Host and battery are both missing here, and the host is checked first. Blanks alone
        // count as empty.
        s.setHostField(QStringLiteral("   "));
        s.start();
        QCOMPARE(f.prompts.messageTexts(), QStringList{"Enter a valid host/IP"});
        s.setHostField(QStringLiteral("127.0.0.2"));
        s.start();
        QCOMPARE(f.prompts.messageTexts().last(), QStringLiteral("Select a battery first"));
        // The firmware file's own path is looked up in the cloud's log, so a download begun before
        // the checks would show.
        QVERIFY(f.world.sim->requestsTo(zsim::ServerKind::cloud, "/ota/" + f.world.sim->publishedFile())
                    .isEmpty());
        QVERIFY(!s.upgrading());
    }

    // The whole upgrade against the simulator's module: it reports the new version afterwards.
    void upgradesTheModule() {
        Fixture f;
        QVERIFY(f.start());
        f.world.storeBatteries({savedBattery("10458", "Garage")});
        UpgradePageState& s = f.open(f.publishedArgs(QStringLiteral("10458")));
        // The lookup's reply fills the host field, so it is waited for first; target() then writes
        // last and its values stay.
        QTRY_VERIFY(!s.localIp().isEmpty());
        f.target(0);
        QSignalSpy changes(&s, &UpgradePageState::changed);
        QVERIFY(f.runToEnd());
        QCOMPARE(f.prompts.messageTexts().last(), QStringLiteral("Upgrade succeeded!"));
        QCOMPARE(f.world.sim->firmwareVersion(0), f.world.sim->publishedVersion());
        QCOMPARE(s.progress(), 100.0);
        // The text from the download is what remains after the upload has ended; progress() and
        // upgrading() are what tell that the upgrade is over.
        QCOMPARE(s.statusText(), QStringLiteral("Downloading\u2026"));
        QVERIFY(!s.upgrading());
        QCOMPARE(f.uploadsReceived(), 1);
        // One redraw per 1 KiB chunk at least.
        QVERIFY(changes.count() > f.world.sim->publishedImage().size() / 1024);
    }

    // A file the manifest names in a subfolder of /ota/ is asked for under that path, '/' kept
    // as the separator; a name that would leave /ota/ is refused before any request.
    void firmwareFileInASubfolder_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("requestLine"); // empty: nothing asked
        QTest::addColumn<QString>("message");
        QTest::newRow("subfolder") << "esp32/fw-1.5.0.bin"
                                   << QByteArray("GET /ota/esp32/fw-1.5.0.bin HTTP/1.1")
                                   << "Upgrade succeeded!";
        // The blank is sent as %20 while the slash stays a slash; escaping the whole name at once
        // would turn it into %2F and ask for a different path.
        QTest::newRow("blank in the folder's name")
            << "esp 32/fw-1.5.0.bin" << QByteArray("GET /ota/esp%2032/fw-1.5.0.bin HTTP/1.1")
            << "Upgrade succeeded!";
        // The first ".." leads from esp32 back to /ota/ and the second one out of it, so the name
        // is refused although it begins with a proper folder.
        QTest::newRow("parent folder")
            << "esp32/../../fw.bin" << QByteArray()
            << "Error: The firmware file name \"esp32/../../fw.bin\" does not name a file inside /ota/.";
        QTest::newRow("empty segment") << "esp32//fw.bin" << QByteArray()
                                       << "Error: The firmware file name \"esp32//fw.bin\" does not name a "
                                          "file inside /ota/.";
    }
    void firmwareFileInASubfolder() {
        QFETCH(QString, file);
        QFETCH(QByteArray, requestLine);
        QFETCH(QString, message);
        // The digest passed to open() is calculated from these same bytes, so the rows differ in
        // the file name alone and not in whether the image is accepted.
        const QByteArray image = zsim::makeFirmwareImage(QStringLiteral("1.5.0"), 8 * 1024);
        HostileServer cloud(HostileServer::Behaviour::completeBody);
        cloud.setBody(image);
        cloud.setContentType("application/octet-stream");
        QVERIFY(cloud.listen());
        Fixture f;
        QVERIFY(f.start());
        f.world.deployment().cloudUrl = QStringLiteral("http://127.0.0.1:%1").arg(cloud.port());
        f.world.storeBatteries({savedBattery("10458", "")});
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        f.open(UpgradeArgs{QString(), QStringLiteral("1.5.0"), file, QStringLiteral("10458"), digest});
        f.target(0);
        QVERIFY(f.runToEnd());
        QCOMPARE(f.prompts.messageTexts().last(), message);
        if (requestLine.isEmpty()) {
            // open() also asks this server for the battery's addresses, so the zero depends on the
            // refusal coming inside start(), before the event loop has let that lookup connect.
            QCOMPARE(cloud.connections(), 0);
            QCOMPARE(f.uploadsReceived(), 0);
        } else {
            // The address lookup goes to the same server and was begun earlier, so it is the last
            // request that has to be the download.
            QCOMPARE(cloud.lastRequestHead().split('\r').first(), requestLine);
            QCOMPARE(f.world.sim->firmwareVersion(0), QStringLiteral("1.5.0"));
        }
    }

    // Broken files end with their message and the module receives nothing.
    void refusedFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong magic") << QString(zsim::kBadMagicFile) << false << "not 0xE9";
        QTest::newRow("truncated") << QString(zsim::kTruncatedFile) << false << "incomplete";
        // An empty file name keeps the published file, which the simulator then serves corrupted;
        // the other two rows name a file that is itself broken.
        QTest::newRow("digest mismatch") << QString() << true << "does not match the published checksum";
    }
    void refusedFiles() {
        QFETCH(QString, file);
        QFETCH(bool, corrupt);
        QFETCH(QString, message);
        Fixture f;
        QVERIFY(f.start());
        f.world.sim->setPublishedFileCorrupted(corrupt);
        f.world.storeBatteries({savedBattery("10458", "Garage")});
        UpgradeArgs args = f.publishedArgs(QStringLiteral("10458"));
        if (!file.isEmpty())
            args.firmwareFile = file;
        UpgradePageState& s = f.open(args);
        f.target(0);
        QVERIFY(f.runToEnd());
        const QString shown = f.prompts.messageTexts().last();
        QVERIFY2(shown.contains(message), qPrintable(shown));
        QCOMPARE(f.uploadsReceived(), 0);
        QCOMPARE(f.world.sim->firmwareVersion(0), QStringLiteral("1.4.2"));
        // A refused file leaves the progress at 0 even though it was downloaded, where a finished
        // upgrade leaves it at 100.
        QCOMPARE(s.progress(), 0.0);
        QVERIFY(!s.upgrading());
    }

    void downloadFailures_data() {
        QTest::addColumn<QString>("fault"); // on the cloud's /ota/ files
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << "ota:status=404"
                             << "Download failed";
        // Just the prefix is compared, because the rest is the network error's own wording.
        QTest::newRow("connection dropped") << "ota:drop"
                                            << "Error: ";
    }
    void downloadFailures() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        Fixture f;
        QVERIFY(f.start());
        const auto parsed = zsim::parseFault(fault);
        // A misspelt fault stops the test here; otherwise the parsed value would be dereferenced
        // while empty.
        QVERIFY(parsed);
        f.world.sim->addFault(*parsed);
        f.world.storeBatteries({savedBattery("10458", "")});
        f.open(f.publishedArgs(QStringLiteral("10458")));
        f.target(0);
        QVERIFY(f.runToEnd());
        QVERIFY2(f.prompts.messageTexts().last().startsWith(message),
                 qPrintable(f.prompts.messageTexts().last()));
        QCOMPARE(f.uploadsReceived(), 0);
    }

    // The download's cap is the module's flash: an image of exactly that size is downloaded and
    // written, one byte more is refused and nothing is sent.
    void downloadAtTheFlashSize_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("message");
        const qint64 flash = 4 * 1024 * 1024; // the modules' 4 MiB
        QTest::newRow("exactly the flash size") << flash << "Upgrade succeeded!";
        // 4 * 1024 * 1024 is 4194304, so this row serves 4194305 bytes. Together with the row
        // before it, it fixes the limit as "more than", not "at least".
        QTest::newRow("one byte more") << flash + 1
                                       << "The firmware file is too large for the module (more than 4194304 "
                                          "bytes, the size of its flash). Nothing was sent to the module.";
    }
    void downloadAtTheFlashSize() {
        QFETCH(qint64, size);
        QFETCH(QString, message);
        const QByteArray image = zsim::makeFirmwareImage(QStringLiteral("1.5.0"), int(size));
        // The rows lie one byte apart, so an image even slightly off the requested size would test
        // the wrong side of the limit.
        QCOMPARE(image.size(), size);
        HostileServer cloud(HostileServer::Behaviour::completeBody);
        cloud.setBody(image);
        cloud.setContentType("application/octet-stream");
        QVERIFY(cloud.listen());
        Fixture f;
        QVERIFY(f.start());
        f.world.deployment().cloudUrl = QStringLiteral("http://127.0.0.1:%1").arg(cloud.port());
        f.world.storeBatteries({savedBattery("10458", "")});
        // The server answers with the same body whatever is asked, so the file name is arbitrary.
        // No digest is given, which leaves the size to decide.
        f.open(UpgradeArgs{QString(), QStringLiteral("1.5.0"), QStringLiteral("fw.bin"),
                           QStringLiteral("10458"), std::nullopt});
        f.target(0);
        QVERIFY(f.runToEnd());
        QCOMPARE(f.prompts.messageTexts().last(), message);
        QCOMPARE(f.uploadsReceived(), message == "Upgrade succeeded!" ? 1 : 0);
    }

    // A download that grows past the module's flash is cut there and refused; nothing is sent.
    void endlessDownload() {
        // This body never ends, so the upgrade can finish in time only if the state itself stops
        // the download; otherwise runToEnd() gives up after 15 seconds.
        HostileServer cloud(HostileServer::Behaviour::endlessBody);
        QVERIFY(cloud.listen());
        Fixture f;
        QVERIFY(f.start());
        f.world.deployment().cloudUrl = cloud.url().toString(QUrl::StripTrailingSlash);
        f.world.storeBatteries({savedBattery("10458", "")});
        f.open(f.publishedArgs(QStringLiteral("10458")));
        f.target(0);
        QVERIFY(f.runToEnd());
        const QString shown = f.prompts.messageTexts().last();
        QVERIFY2(shown.contains("too large for the module"), qPrintable(shown));
        QCOMPARE(f.uploadsReceived(), 0);
    }

    void moduleFailures_data() {
        QTest::addColumn<QString>("fault"); // on the module's upgrade port
        QTest::addColumn<QString>("message");
        QTest::newRow("500") << "module-upgrade:status=500"
                             << "Module responded: HTTP/1.1 500";
        QTest::newRow("closes early") << "module-upgrade:drop"
                                      << "Module responded: ";
        // A module that accepts the upload but never replies is reported as a connection error,
        // unlike one that closes early, which counts as a response with nothing in it.
        QTest::newRow("stalls") << "module-upgrade:hang"
                                << "Connection error: ";
    }
    void moduleFailures() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        Fixture f;
        QVERIFY(f.start());
        f.world.sim->addFault(*zsim::parseFault(fault));
        f.world.storeBatteries({savedBattery("10458", "")});
        UpgradePageState& s = f.open(f.publishedArgs(QStringLiteral("10458")));
        UploadLimits limits;
        // The wait for the module's reply is cut to half a second, so the row that stalls ends
        // well within the 15 seconds of runToEnd(). It has to be set before the upgrade starts.
        limits.reply = 500ms;
        s.setUploadLimits(limits);
        f.target(0);
        QVERIFY(f.runToEnd());
        QVERIFY2(f.prompts.messageTexts().last().startsWith(message),
                 qPrintable(f.prompts.messageTexts().last()));
        QCOMPARE(f.world.sim->firmwareVersion(0), QStringLiteral("1.4.2"));
    }

    // One upgrade at a time.
    void secondStartIsIgnored() {
        Fixture f;
        QVERIFY(f.start());
        f.world.storeBatteries({savedBattery("10458", "")});
        UpgradePageState& s = f.open(f.publishedArgs(QStringLiteral("10458")));
        f.target(0);
        // runToEnd() calls start() just once, so the spy is set up by hand to cover both calls.
        QSignalSpy finished(&s, &UpgradePageState::upgradeFinished);
        s.start();
        // The flag is set before start() returns, which is what lets the second call, made without
        // the event loop running in between, be ignored.
        QVERIFY(s.upgrading());
        s.start();
        QVERIFY(finished.wait(15000));
        // A wrongly started second upgrade would finish later than the first, so the event loop
        // runs a little longer before the signals are counted.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(
            f.world.sim->requestsTo(zsim::ServerKind::cloud, "/ota/" + f.world.sim->publishedFile()).size(),
            1);
    }

    // The screen closed during the upload: at most one more chunk, no message, socket closed.
    void closingStopsTheUpload() {
        UploadListener module;
        QVERIFY(module.listen());
        Fixture f;
        QVERIFY(f.start());
        f.world.storeBatteries({savedBattery("10458", "")});
        UpgradePageState& s = f.open(f.publishedArgs(QStringLiteral("10458")));
        s.setHostField(QStringLiteral("127.0.0.1"));
        s.setPortField(QString::number(module.port()));
        QSignalSpy finished(&s, &UpgradePageState::upgradeFinished);
        // The screen is closed from inside the state's own signal, so screenClosed() has to cope
        // with being called in the middle of an upgrade, and again if `changed` comes once more
        // while the progress is above 30.
        connect(&s, &UpgradePageState::changed, &s, [&] {
            if (s.progress() > 30)
                s.screenClosed();
        });
        s.start();
        // Closing the screen still ends with upgradeFinished; it is the message that is left out.
        QVERIFY(finished.wait(15000));
        QTRY_COMPARE(module.disconnections, 1);
        // The listener records the request's head too, so the head is subtracted to leave the
        // image bytes. With chunks of 1 KiB, the limit of 2 KiB is the chunk that took the
        // progress past 30 plus one more.
        const qsizetype body = module.received.size() - module.bodyStart();
        QVERIFY2(body <= 2 * 1024, qPrintable(QString::number(body)));
        const QStringList shown = f.prompts.messageTexts();
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join('|')));
    }
};

// No window is opened here and the prompts are recorded, so the test runs with an event loop but
// without a GUI application or a display.
QTEST_GUILESS_MAIN(TestUpgradePageState)
#include "test_upgrade_page_state.moc"
