#include "core/platform/http_client.h"
#include "sim/sim_server.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;

// The one HTTP client: whole-request time limit, body cap, and failures told apart.
class TestHttpClient : public QObject {
    Q_OBJECT

    std::unique_ptr<zsim::SimServer> sim;
    HttpClient http;

    QUrl dataUrl(const QString& code = QStringLiteral("10458")) const {
        QUrl url = sim->cloudUrl();
        url.setPath(QStringLiteral("/data.php"));
        url.setQuery(QStringLiteral("token=%1&unique_code=%2").arg(sim->token(), code));
        return url;
    }

    static HttpResult get(HttpClient& client, const QUrl& url, std::chrono::milliseconds limit,
                          qint64 cap = HttpClient::kDefaultMaxBody) {
        return QCoro::waitFor(client.get(url, limit, cap));
    }

private Q_SLOTS:
    void init() {
        sim = std::make_unique<zsim::SimServer>(zsim::SimConfig::forTests());
        QVERIFY(sim->start().has_value());
    }
    void cleanup() { sim.reset(); }

    void replyCarriesStatusBodyAndContentType() {
        const HttpResult r = get(http, dataUrl(), 5s);
        QCOMPARE(r.error, HttpError::none);
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.contains("\"sensor\""));
        QVERIFY(r.contentType.startsWith("application/json"));
        // A bad status is a reply too, with its body.
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::status, QStringLiteral("503")});
        const HttpResult bad = get(http, dataUrl(), 5s);
        QCOMPARE(bad.error, HttpError::none);
        QCOMPARE(bad.status, 503);
    }

    void limitCoversTheWholeRequest() {
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::hang});
        QElapsedTimer t;
        t.start();
        const HttpResult r = get(http, dataUrl(), 400ms);
        QCOMPARE(r.error, HttpError::timeout);
        QCOMPARE(r.status, 0);
        QVERIFY(t.elapsed() >= 390 && t.elapsed() < 3000);
        // A reply slower than the limit is abandoned as well.
        sim->clearFaults();
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::delay, QStringLiteral("800")});
        QCOMPARE(get(http, dataUrl(), 300ms).error, HttpError::timeout);
        QCOMPARE(get(http, dataUrl(), 3s).status, 200);
    }

    void bodyIsCapped() {
        QUrl url = sim->cloudUrl();
        url.setPath(QStringLiteral("/ota/") + sim->publishedFile());
        const HttpResult whole = get(http, url, 5s);
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.body, sim->publishedImage());
        const HttpResult capped = get(http, url, 5s, 1000);
        QCOMPARE(capped.error, HttpError::tooLarge);
        QVERIFY(capped.body.isEmpty());
    }

    void failuresAreToldApart() {
        // Nothing listens on a port just closed again.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const HttpResult refused = get(http, QUrl(QStringLiteral("http://127.0.0.1:%1/data").arg(port)), 3s);
        QCOMPARE(refused.error, HttpError::socket);
        QVERIFY(!refused.errorText.isEmpty());

        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::drop});
        const HttpResult dropped = get(http, dataUrl(), 3s);
        QVERIFY(dropped.error == HttpError::socket || dropped.error == HttpError::other);
        QCOMPARE(dropped.status, 0);

        const HttpResult invalid = get(http, QUrl(QStringLiteral("http://:99999/x")), 3s);
        QCOMPARE(invalid.error, HttpError::other);
    }

    void eachRequestClosesItsConnection() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int connections = 0;
        QByteArray lastRequest;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                connect(s, &QTcpSocket::readyRead, s, [s, &lastRequest] {
                    lastRequest = s->readAll();
                    s->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
                    if (lastRequest.toLower().contains("connection: close"))
                        s->disconnectFromHost(); // as HTTP/1.1 requires when the client asks
                });
            }
        });
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/data").arg(server.serverPort()));
        QCOMPARE(get(http, url, 3s).status, 200);
        QCOMPARE(get(http, url, 3s).status, 200);
        QCOMPARE(connections, 2);
        QVERIFY(lastRequest.toLower().contains("connection: close"));
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
