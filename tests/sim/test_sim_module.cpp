// The simulated modules, the echo service and the setup-mode module over real HTTP and TCP
// on loopback: figure replies, the raw firmware upload, and robustness against bad input.
#include "sim/firmware.h"
#include "sim/sim_server.h"
#include "sim_test_http.h"

#include <QTest>

using simtest::fetch;
using simtest::rawExchange;
using simtest::uploadRequest;
using simtest::withQuery;

// Qt Test finds each private slot by name and feeds it the rows of the slot with the same name
// plus "_data". Every test function, and every row of it, runs between init() and cleanup(), so
// each starts with a new server, firmware 1.4.2 and an empty request log. Tests may change
// versions or add faults without affecting one another.
class TestSimModule : public QObject {
    Q_OBJECT

private:
    // Owned here and replaced by init() for every row; references or spies on it must not outlive
    // the test function.
    std::unique_ptr<zsim::SimServer> sim;
    // Shared by all tests and kept while the servers come and go.
    QNetworkAccessManager nam;

    // Starts from the module's own data URL and swaps only the port, so address and scheme stay
    // those the server reports. It reads the running server because ports are known only after
    // start().
    QUrl moduleUrl(int index, bool upgradePort, const QString& path, const QString& query = {}) const {
        const zsim::ModuleInfo m = sim->module(index);
        QUrl url = m.dataUrl();
        if (upgradePort)
            url.setPort(m.upgradePort);
        return withQuery(url, path, query);
    }
    // Goes over a plain socket instead of the network manager, so the tests can see the exact
    // status line and whether the server closed the connection.
    simtest::RawExchange upload(int index, const QByteArray& image, int chunkSize = 0) {
        const zsim::ModuleInfo m = sim->module(index);
        return rawExchange(m.address, m.upgradePort,
                           uploadRequest(m.address.toString(), m.upgradePort, image), 3000, chunkSize);
    }

private Q_SLOTS:
    // A failure here keeps the test function from running, so the tests can use sim without
    // checking it.
    void init() {
        zsim::SimConfig config = zsim::SimConfig::forTests();
        // Fixed time, so that figureReply() can compare "ts" with an exact string.
        config.startTime = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
        // 262144 bytes: room for the images that should be accepted, while the 300 * 1024 = 307200
        // byte row in upload_data() goes over it.
        config.maxUploadBytes = 256 * 1024;
        sim = std::make_unique<zsim::SimServer>(config);
        QVERIFY(sim->start().has_value());
    }
    void cleanup() { sim.reset(); }

    void eachModuleHasItsOwnAddress() {
        QCOMPARE(sim->modules().size(), 3);
        for (int i = 0; i < 3; ++i) {
            const zsim::ModuleInfo m = sim->module(i);
            QCOMPARE(m.address, QHostAddress(QStringLiteral("127.0.0.%1").arg(i + 2)));
            QVERIFY(m.dataPort != 0 && m.upgradePort != 0 && m.dataPort != m.upgradePort);
            QCOMPARE(m.dnsAddress(), QStringLiteral("127.0.0.%1:%2").arg(i + 2).arg(m.dataPort));
        }
    }

    void figureReply_data() {
        QTest::addColumn<bool>("upgradePort");
        QTest::addColumn<QString>("query");
        // QJsonObject::keys() returns sorted names, so the lists below must be in alphabetical
        // order whatever order the query uses. "ts" is expected in each, although no query asks
        // for it.
        QTest::addColumn<QStringList>("keys"); // empty: the full map
        const QString summary =
            QStringLiteral("fields=state_of_charge,total_voltage,current,power&unique_code=10458&refresh=1");
        QTest::newRow("dashboard summary")
            << false << summary << QStringList{"current", "power", "state_of_charge", "total_voltage", "ts"};
        QTest::newRow("parameter page, full map") << false << "refresh=1" << QStringList{};
        QTest::newRow("detail page on 7000") << true << "refresh=1" << QStringList{};
        QTest::newRow("summary on 7000")
            << true << summary << QStringList{"current", "power", "state_of_charge", "total_voltage", "ts"};
        // An unknown name is dropped without an error: the known field still comes back with
        // status 200.
        QTest::newRow("unknown field")
            << false << "fields=state_of_charge,nonsense" << QStringList{"state_of_charge", "ts"};
        QTest::newRow("unique code ignored")
            << false << "fields=current&unique_code=00000" << QStringList{"current", "ts"};
    }
    // Runs the same checks on both ports of module 0, since both must answer /data alike.
    void figureReply() {
        QFETCH(bool, upgradePort);
        QFETCH(QString, query);
        QFETCH(QStringList, keys);
        const auto f = fetch(nam, moduleUrl(0, upgradePort, QStringLiteral("/data"), query));
        QCOMPARE(f.status, 200);
        const QJsonObject o = f.json();
        QCOMPARE(o.value(QStringLiteral("ts")).toString(), QStringLiteral("2024-05-01 12:00:00"));
        // The module's reply is flat; the "sensor" wrapper belongs to the cloud payload, as
        // upload() reads it.
        QVERIFY(!o.contains(QStringLiteral("sensor")));
        if (keys.isEmpty()) {
            QCOMPARE(o.value(QStringLiteral("cell_count")).toInt(), 16);
            QVERIFY(o.value(QStringLiteral("cell_voltage_16")).isDouble());
            QCOMPARE(o.value(QStringLiteral("firmware_version")).toString(), QStringLiteral("1.4.2"));
            QVERIFY(o.value(QStringLiteral("total_voltage")).toDouble() > 40);
        } else {
            // Compares the whole key list, so a surplus field fails as well as a missing one.
            QCOMPARE(o.keys(), keys);
        }
        // The module and the cloud tell the same figures for the same moment.
        if (keys.isEmpty() || keys.contains(QStringLiteral("state_of_charge")))
            QCOMPARE(o.value(QStringLiteral("state_of_charge")),
                     QJsonValue(sim->figures(0).value(QStringLiteral("state_of_charge"))));
    }

    // A path that the port does not serve gives 404, whereas a known path with the wrong method
    // gives 405. So /ota is 404 on the data port but 405 on the upgrade port when asked by GET.
    void otherRequestsToTheModule_data() {
        QTest::addColumn<bool>("upgradePort");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("root") << false << QByteArray("GET") << "/" << 404;
        QTest::newRow("upload on the data port") << false << QByteArray("POST") << "/ota" << 404;
        QTest::newRow("data by POST") << false << QByteArray("POST") << "/data" << 405;
        QTest::newRow("ota by GET") << true << QByteArray("GET") << "/ota" << 405;
    }
    void otherRequestsToTheModule() {
        QFETCH(bool, upgradePort);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QCOMPARE(fetch(nam, moduleUrl(1, upgradePort, path), method, "x", "text/plain").status, status);
    }

    // The version column holds what module 0 must report afterwards: the image's own version,
    // 1.4.3 when an accepted image names none (the patch number of 1.4.2 plus one), or still 1.4.2
    // after a refusal.
    void upload_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("chunkSize");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QString>("version");
        // The first byte decides acceptance: 0xE9 opens an ESP32 image. The two buffers differ
        // only there, so the 400 for the second can come only from that byte.
        QByteArray plain(5000, '\x11');
        plain[0] = '\xE9';
        QByteArray wrong(5000, '\x11');
        wrong[0] = '\x7f';
        const QByteArray published = zsim::makeFirmwareImage(QStringLiteral("1.5.0"));
        QTest::newRow("published image") << published << 0 << QByteArray("HTTP/1.1 200 OK\r\n") << "1.5.0";
        QTest::newRow("published image, 1024-byte chunks")
            << published << 1024 << QByteArray("HTTP/1.1 200 OK\r\n") << "1.5.0";
        QTest::newRow("image naming its version")
            << zsim::makeFirmwareImage(QStringLiteral("2.0.0-rc1"), 20000) << 0
            << QByteArray("HTTP/1.1 200 OK\r\n") << "2.0.0-rc1";
        QTest::newRow("image without description")
            << plain << 0 << QByteArray("HTTP/1.1 200 OK\r\n") << "1.4.3";
        QTest::newRow("not an ESP32 image")
            << wrong << 0 << QByteArray("HTTP/1.1 400 Bad Request\r\n") << "1.4.2";
        QTest::newRow("empty image") << QByteArray() << 0 << QByteArray("HTTP/1.1 400 Bad Request\r\n")
                                     << "1.4.2";
        // Filled with 0xE9 so that the first byte is valid and size alone is the reason for the
        // refusal.
        QTest::newRow("over the size limit") << QByteArray(300 * 1024, '\xE9') << 0
                                             << QByteArray("HTTP/1.1 413 Payload Too Large\r\n") << "1.4.2";
    }
    // Follows one upload through everything that should reflect it: the raw reply, the module's
    // version, its /data reply, the cloud payload, the signal and the request log.
    void upload() {
        QFETCH(QByteArray, image);
        QFETCH(int, chunkSize);
        QFETCH(QByteArray, statusLine);
        QFETCH(QString, version);
        // Must exist before the upload, or the signal would be missed.
        QSignalSpy uploaded(sim.get(), &zsim::SimServer::firmwareUploaded);
        const auto ex = upload(0, image, chunkSize);
        QVERIFY(ex.connected);
        QVERIFY2(ex.received.startsWith(statusLine), ex.received.constData());
        QVERIFY(ex.closedByServer); // the module closes after its reply
        QCOMPARE(sim->firmwareVersion(0), version);
        // The module and the cloud report the new version.
        QCOMPARE(
            fetch(nam, moduleUrl(0, true, QStringLiteral("/data"), QStringLiteral("fields=firmware_version")))
                .json()
                .value(QStringLiteral("firmware_version"))
                .toString(),
            version);
        QCOMPARE(
            sim->cloudDataPayload(0)[QStringLiteral("sensor")][QStringLiteral("firmware_version")].toString(),
            version);
        QCOMPARE(sim->firmwareVersion(1), QStringLiteral("1.4.2")); // the other modules are untouched
        const bool accepted = statusLine.contains("200 OK");
        // The wait helps only accepted uploads, whose signal may arrive after the reply. For
        // refused ones the comparison with 0 succeeds at once and shows just that nothing has been
        // emitted so far.
        QTRY_COMPARE(uploaded.size(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(uploaded.first().at(1).toString(), version);
        const QList<zsim::RequestRecord> uploads =
            sim->requestsTo(zsim::ServerKind::moduleUpgrade, QStringLiteral("/ota"));
        // Refused uploads are logged too, and exactly once. The /data fetch above went to the same
        // port but is left out by the path filter.
        QCOMPARE(uploads.size(), 1);
        // "HTTP/1.1 " is 9 characters long, so the next 3 are the code: "HTTP/1.1 413 Payload Too
        // Large" gives 413.
        QCOMPARE(uploads.first().status, statusLine.mid(9, 3).toInt());
        QCOMPARE(uploads.first().method, QByteArray("POST"));
    }

    // Without a version in the image each upload counts on from the current one, not from the
    // initial one: 1.4.2, then 1.4.3, then 1.4.4.
    void uploadsInARowBumpThePatch() {
        QByteArray image(3000, '\0');
        image[0] = '\xE9';
        QVERIFY(upload(2, image).received.startsWith("HTTP/1.1 200 OK"));
        QVERIFY(upload(2, image).received.startsWith("HTTP/1.1 200 OK"));
        QCOMPARE(sim->firmwareVersion(2), QStringLiteral("1.4.4"));
    }

    void brokenRequestsAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("statusLine"); // empty: closed without a reply
        QTest::newRow("garbage") << QByteArray("GARBAGE\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("lower-case method")
            << QByteArray("get /data HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("not a path") << QByteArray("GET data HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("header without colon")
            << QByteArray("GET /data HTTP/1.1\r\nHost\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("negative length")
            << QByteArray("POST /ota HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
        // The two values disagree, so the end of the body would be ambiguous; the request is
        // refused instead of picking one.
        QTest::newRow("two lengths")
            << QByteArray("POST /ota HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n")
            << QByteArray("HTTP/1.1 400 ");
        // The upload needs a length stated up front, hence 411 although the chunked body itself is
        // well formed.
        QTest::newRow("chunked")
            << QByteArray("POST /ota HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
            << QByteArray("HTTP/1.1 411 ");
        QTest::newRow("head too large")
            << QByteArray("GET /data HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n")
            << QByteArray("HTTP/1.1 431 ");
        // No line end ever comes, so the server has to give up on the size alone rather than wait
        // for the head to finish.
        QTest::newRow("endless head") << QByteArray(40000, 'a') << QByteArray("HTTP/1.1 431 ");
        // The one row that must succeed: lines ending in a bare line feed are tolerated, and an
        // HTTP/1.0 request gets an HTTP/1.1 status line.
        QTest::newRow("bare line feeds")
            << QByteArray("GET /data?fields=current HTTP/1.0\n\n") << QByteArray("HTTP/1.1 200 OK");
    }
    // Sends the bytes as they are, because the network manager would never produce such requests.
    // The server must close the connection in every row, including the accepted one.
    void brokenRequestsAreRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, statusLine);
        const zsim::ModuleInfo m = sim->module(0);
        const auto ex = rawExchange(m.address, m.upgradePort, bytes);
        QVERIFY(ex.closedByServer);
        QVERIFY2(ex.received.startsWith(statusLine), ex.received.left(200).constData());
        // The listener keeps serving.
        QCOMPARE(fetch(nam, moduleUrl(0, true, QStringLiteral("/data"))).status, 200);
    }

    // A partly received image must not be installed, and the dropped connection must not disturb
    // the listener.
    void clientGivingUpMidUploadChangesNothing() {
        const zsim::ModuleInfo m = sim->module(0);
        QTcpSocket socket;
        QSignalSpy connected(&socket, &QTcpSocket::connected);
        socket.connectToHost(m.address, m.upgradePort);
        QVERIFY(connected.wait(2000));
        const QByteArray image = sim->publishedImage();
        QByteArray request = uploadRequest(m.address.toString(), m.upgradePort, image);
        // Cuts from the end, so the head stays whole and the body stops about half-way through the
        // image.
        request.chop(image.size() / 2);
        socket.write(request);
        // abort() discards whatever is still buffered, so the half request has to leave the socket
        // first.
        QTRY_COMPARE(socket.bytesToWrite(), qint64(0));
        socket.abort();
        QCOMPARE(sim->firmwareVersion(0), QStringLiteral("1.4.2"));
        QCOMPARE(fetch(nam, moduleUrl(0, true, QStringLiteral("/data"))).status, 200);
        // Checked again after the fetch, since the server may notice the dropped connection only
        // while the event loop runs.
        QCOMPARE(sim->firmwareVersion(0), QStringLiteral("1.4.2"));
    }

    // The same address is sent as a JSON object with format=json and as bare text without a query.
    void echoService_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("json") << "format=json" << QByteArray(R"({"ip":"203.0.113.7"})");
        QTest::newRow("plain") << "" << QByteArray("203.0.113.7");
    }
    void echoService() {
        QFETCH(QString, query);
        QFETCH(QByteArray, body);
        QUrl url = sim->echoUrl();
        url.setQuery(query);
        const auto f = fetch(nam, url);
        QCOMPARE(f.status, 200);
        QCOMPARE(f.body, body);
        QCOMPARE(sim->requestLog().last().server, zsim::ServerKind::echo);
    }

    // Refused rows expect empty credentials, because nothing may be stored when the network name
    // is missing or blank.
    void setupModule_data() {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QByteArray("ssid=MyHomeWiFi&password=secret") << 200 << "MyHomeWiFi"
                               << "secret";
        // "+" stands for a blank and %XX for a UTF-8 byte. Fields must be split before they are
        // decoded: a%26b%3Dc+d becomes "a&b=c d", and decoding first would end the password at
        // "a".
        QTest::newRow("blanks and reserved bytes")
            << QByteArray("ssid=Caf%C3%A9+Wi-Fi&password=a%26b%3Dc+d") << 200 << "Café Wi-Fi"
            << "a&b=c d";
        // An empty password is accepted, unlike an empty network name.
        QTest::newRow("empty password") << QByteArray("ssid=Net&password=") << 200 << "Net"
                                        << "";
        QTest::newRow("no ssid") << QByteArray("password=x") << 400 << ""
                                 << "";
        // "+" decodes to a single blank, which counts as no name.
        QTest::newRow("blank ssid") << QByteArray("ssid=+&password=x") << 400 << ""
                                    << "";
    }
    // The stored credentials, their counter and the signal must agree: one save for status 200,
    // none for 400. The setup page must still be served afterwards, whichever way the save went.
    void setupModule() {
        QFETCH(QByteArray, form);
        QFETCH(int, status);
        QFETCH(QString, ssid);
        QFETCH(QString, password);
        QSignalSpy saved(sim.get(), &zsim::SimServer::wifiCredentialsSaved);
        const auto f = fetch(nam, withQuery(sim->setupUrl(), QStringLiteral("/wifi_save")), "POST", form,
                             "application/x-www-form-urlencoded");
        QCOMPARE(f.status, status);
        QCOMPARE(sim->lastWifiCredentials().ssid, ssid);
        QCOMPARE(sim->lastWifiCredentials().password, password);
        QCOMPARE(sim->lastWifiCredentials().count, status == 200 ? 1 : 0);
        QTRY_COMPARE(saved.size(), status == 200 ? 1 : 0);

        const auto page = fetch(nam, withQuery(sim->setupUrl(), QStringLiteral("/")));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("wifi_save"));
    }

    // Runs a second server beside the one from init(), on an address of its own so that the two do
    // not collide.
    void fixedPortsOnTheirOwnAddress() {
        // A module reached through a DNS address with ":7000" appended, as the detail page does.
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.moduleBase = QHostAddress(QStringLiteral("127.0.77.2"));
        config.upgradePort = 7000;
        config.batteries = 1;
        zsim::SimServer fixed(config);
        const tl::expected<void, QString> started = fixed.start();
        // A fixed port may already be in use on the machine running the tests, so a failed start
        // skips the test instead of failing it.
        if (!started)
            QSKIP(qPrintable(QStringLiteral("127.0.77.2:7000 is taken: ") + started.error()));
        QCOMPARE(fixed.module(0).upgradePort, quint16(7000));
        // Written out in full because moduleUrl() would ask the server from init(), not this one.
        const auto f = fetch(nam, QUrl(QStringLiteral("http://127.0.77.2:7000/data?refresh=1")));
        QCOMPARE(f.status, 200);
        QCOMPARE(f.json().value(QStringLiteral("cell_count")).toInt(), 16);
    }

    // The fault has to be in place before the request arrives, so that the connection is left
    // waiting for a reply.
    void stopClosesHangingConnections() {
        sim->addFault({zsim::Endpoint::moduleData, zsim::FaultKind::hang});
        const zsim::ModuleInfo m = sim->module(0);
        QTcpSocket socket;
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        socket.connectToHost(m.address, m.dataPort);
        // No wait for the connection is needed: the socket buffers the bytes until it is
        // connected.
        socket.write("GET /data HTTP/1.1\r\nHost: x\r\n\r\n");
        // Once the request is logged, the server has received it. Stopping earlier could close a
        // connection that was not yet hanging.
        QTRY_VERIFY(!sim->requestLog().isEmpty());
        // Still connected, so the disconnect seen below comes from stop().
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        sim->stop();
        QVERIFY(closed.wait(2000));
        QVERIFY(!sim->isRunning());
    }
};

// Gives the tests an event loop without a GUI, which the sockets, spies and timed waits need. The
// .moc include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSimModule)
#include "test_sim_module.moc"
