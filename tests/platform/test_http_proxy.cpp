// The desktop's proxy variables, through a real proxy: Debian's tinyproxy on 127.0.0.1. Requests
// go to the proxy as absolute addresses, no_proxy is honoured, and loopback never goes through a
// proxy. An address that is not loopback comes from a network namespace the test creates, where
// a relay reaches the simulator and nothing else (skipped where one cannot be made).
#include "core/platform/http_client.h"
#include "sim/sim_server.h"
#include "support/network_namespace.h"
#include "support/result_checks.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// tinyproxy in the foreground on 127.0.0.1, logging every request it carries.
class Tinyproxy final {
public:
    Tinyproxy() = default;
    Q_DISABLE_COPY_MOVE(Tinyproxy)
    ~Tinyproxy() { stop(); }

    // Empty on success, else why not.
    QString start() {
        const QString program =
            QStandardPaths::findExecutable(QStringLiteral("tinyproxy"), {"/usr/bin", "/usr/sbin"});
        if (program.isEmpty())
            return QStringLiteral("tinyproxy is not installed (scripts/install-deps.sh installs it)");
        // A port that was free a moment ago: tinyproxy cannot be told to pick one.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return probe.errorString();
        m_port = probe.serverPort();
        probe.close();
        QFile config(m_dir.filePath(QStringLiteral("tinyproxy.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return config.errorString();
        config.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n"
                                    "LogLevel Info\nLogFile \"%2\"\n")
                         .arg(m_port)
                         .arg(logFile())
                         .toUtf8());
        config.close();
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program, {QStringLiteral("-d"), QStringLiteral("-c"), config.fileName()});
        if (!m_process.waitForStarted(5000))
            return QStringLiteral("tinyproxy did not start");
        for (int i = 0; i < 100; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, m_port);
            if (s.waitForConnected(100))
                return {};
            if (m_process.state() != QProcess::Running)
                return QStringLiteral("tinyproxy ended at start");
            QTest::qWait(50);
        }
        return QStringLiteral("tinyproxy does not listen on port %1").arg(m_port);
    }
    void stop() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }
    QString logFile() const { return m_dir.filePath(QStringLiteral("tinyproxy.log")); }
    // The request lines the proxy has carried, in order ("GET http://…").
    QStringList requests() const {
        QFile log(logFile());
        QStringList lines;
        if (!log.open(QIODevice::ReadOnly))
            return lines;
        static const QRegularExpression request(QStringLiteral("Request \\(file descriptor \\d+\\): (.*)$"));
        for (const QByteArray& line : log.readAll().split('\n'))
            if (const auto m = request.match(QString::fromUtf8(line)); m.hasMatch())
                lines << m.captured(1).trimmed();
        return lines;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Sets the desktop's proxy variables for as long as it lives.
struct ProxyEnvironment {
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    explicit ProxyEnvironment(const QByteArray& proxy, const QByteArray& noProxy = {}) {
        for (const char* name : kNames)
            qunsetenv(name);
        qputenv("http_proxy", proxy);
        qputenv("https_proxy", proxy);
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy);
    }
    ~ProxyEnvironment() {
        for (const char* name : kNames)
            qunsetenv(name);
    }
    Q_DISABLE_COPY_MOVE(ProxyEnvironment)
};

Result<HttpReply, HttpFailure> get(HttpClient& client, const QUrl& url) {
    return QCoro::waitFor(client.get(url, 5s));
}

} // namespace

class TestHttpProxy : public QObject {
    Q_OBJECT

    std::unique_ptr<zsim::SimServer> sim;

    QUrl dataUrl(const QString& host, quint16 port) const {
        QUrl url(QStringLiteral("http://%1:%2/data.php").arg(host).arg(port));
        url.setQuery(QStringLiteral("token=%1&unique_code=10458").arg(sim->token()));
        return url;
    }

private Q_SLOTS:
    void init() {
        sim = std::make_unique<zsim::SimServer>(zsim::SimConfig::forTests());
        QVERIFY(sim->start().has_value());
    }
    void cleanup() { sim.reset(); }

    // With every proxy variable pointing at the proxy, requests to this machine go straight to it.
    void loopbackIsNeverProxied_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("noProxy");
        QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << QByteArray();
        QTest::newRow("localhost") << QStringLiteral("localhost") << QByteArray();
        QTest::newRow("127.0.0.1, a no_proxy of other hosts")
            << QStringLiteral("127.0.0.1") << QByteArray("example.org,.lan");
    }
    void loopbackIsNeverProxied() {
        QFETCH(QString, host);
        QFETCH(QByteArray, noProxy);
        Tinyproxy proxy;
        if (const QString why = proxy.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        const ProxyEnvironment environment(proxy.address(), noProxy);
        HttpClient http;
        const Result<HttpReply, HttpFailure> r = get(http, dataUrl(host, sim->cloudUrl().port()));
        QVERIFY_RESULT(r);
        QCOMPARE(r->status, 200);
        QVERIFY(r->body.contains("\"sensor\""));
        QCOMPARE(proxy.requests(), QStringList());
    }

    void requestsGoThroughTheProxy() {
        if (geteuid() != 0)
            QSKIP(
                "a host that is not loopback needs a network namespace, which needs root; skipped (loopback "
                "bypassing the proxy is tested above)");
        netns::Network network(QStringLiteral("prx"), QStringLiteral("192.168.77"));
        if (const QString error = network.create(); !error.isEmpty()) {
            if (!network.created)
                QSKIP(qPrintable("cannot create a network namespace here: " + error));
            QFAIL(qPrintable(error));
        }
        // The simulator's cloud server, reached inside the namespace through a relay.
        netns::Relay plainRelay;
        const QString error = plainRelay.listen(network, 8080, sim->cloudUrl().port());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Tinyproxy proxy;
        if (const QString failed = proxy.start(); !failed.isEmpty())
            QFAIL(qPrintable(failed));

        HttpClient http;
        const QUrl plain = dataUrl(network.inside, 8080);
        {
            const ProxyEnvironment environment(proxy.address());
            const Result<HttpReply, HttpFailure> viaProxy = get(http, plain);
            QVERIFY_RESULT(viaProxy);
            QVERIFY(viaProxy->body.contains("\"sensor\""));
            // The proxy carried it, as an absolute address.
            const QStringList carried = proxy.requests();
            QCOMPARE(carried.size(), 1);
            const QString absolute = QStringLiteral("GET ") + plain.toString(QUrl::RemoveQuery);
            QVERIFY2(carried[0].startsWith(absolute + QLatin1Char('?')), qPrintable(carried[0]));
        }
        {
            // no_proxy names the host: straight to it.
            const ProxyEnvironment environment(proxy.address(), network.inside.toLatin1());
            const int before = plainRelay.connections();
            QVERIFY(get(http, plain));
            QCOMPARE(proxy.requests().size(), 1);
            QCOMPARE(plainRelay.connections(), before + 1);
        }
        {
            // A proxy that is gone is a socket failure, not a silent direct request.
            proxy.stop();
            const ProxyEnvironment environment(proxy.address());
            const int before = plainRelay.connections();
            const Result<HttpReply, HttpFailure> r = get(http, plain);
            QVERIFY(!r);
            QCOMPARE(r.error().kind, HttpError::socket);
            QCOMPARE(plainRelay.connections(), before);
        }
    }
};

QTEST_GUILESS_MAIN(TestHttpProxy)
#include "test_http_proxy.moc"
