// What handing one polling cycle on costs the event loop: 20 batteries of 16 cells each
// published through the ReadingHub to the MQTT publisher (discovery already announced, as in
// every cycle after the first) and, separately, one metrics scrape built for them. The MQTT
// transport is libmosquitto against a `mosquitto` broker started on loopback when the program is
// installed, else a transport that only counts (which then measures the message building alone).
// The event loop's share ends where the cycle's batch is queued for the transport's thread.
#include "core/outputs/metrics_endpoint.h"
#include "core/outputs/mosquitto_transport.h"
#include "core/outputs/mqtt_publisher.h"
#include "core/platform/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int kBatteries = 20;
constexpr int kCells = 16;
constexpr int kRounds = 200;

// Stands in for the broker: it accepts every message and adds up payload sizes, leaving topics out
// of the sum.
class CountingTransport final : public outputs::MqttTransport {
public:
    qint64 bytes = 0;
    void open(const outputs::MqttConnection&) override {
        // Queued, so connected is delivered from the event loop after open() has returned and not
        // in the middle of the caller's own call. The waiting loop in main is what delivers it.
        QMetaObject::invokeMethod(this, &MqttTransport::connected, Qt::QueuedConnection);
    }
    void close() override {}
    bool publish(const QString&, const QByteArray& payload, bool, int) override {
        bytes += payload.size();
        return true;
    }
    bool publishBatch(const QList<outputs::MqttOutgoing>& batch) override {
        for (const outputs::MqttOutgoing& m : batch)
            bytes += m.payload.size();
        return true;
    }
};

// Makes one reading per battery whose charge, total voltage and cell voltages depend on the round.
// Successive rounds therefore carry changed figures, while the remaining figures and the battery
// codes stay the same.
QList<BatteryReading> cycle(const QDateTime& now, int round) {
    QList<BatteryReading> readings;
    for (int b = 0; b < kBatteries; ++b) {
        BatteryReading r;
        r.position = b;
        r.uniqueCode = QString::number(20231100 + b);
        r.batteryId = QStringLiteral("Battery %1").arg(b + 1);
        // main passes one fixed time for all rounds, so the timestamps do not change from one
        // round to the next.
        r.receivedAt = now;
        r.dataTime = now.addSecs(-5);
        // Charge stays between 50 and 89: round 38 and battery 5 give 43 % 40 = 3, so 53.
        QJsonObject f{{QStringLiteral("state_of_charge"), 50 + (round + b) % 40},
                      {QStringLiteral("total_voltage"), 52.1 + 0.01 * round},
                      {QStringLiteral("current"), -12.5},
                      {QStringLiteral("power"), -651.3},
                      {QStringLiteral("capacity_remaining"), 140.2},
                      {QStringLiteral("total_battery_capacity_setting"), 280},
                      {QStringLiteral("temperature_sensor_1"), 24.5},
                      {QStringLiteral("temperature_sensor_2"), 25.1},
                      {QStringLiteral("cell_count"), kCells},
                      {QStringLiteral("delta_cell_voltage"), 0.012}};
        // Cell keys count from 1 to 16. The voltages run from 3.250 to 3.259: cell 1 in round 12
        // gives 13 % 10 = 3, so 3.253.
        for (int c = 1; c <= kCells; ++c)
            f.insert(QStringLiteral("cell_voltage_%1").arg(c), 3.250 + 0.001 * ((c + round) % 10));
        r.figures = f;
        readings.append(r);
    }
    return readings;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Clock clock;
    ReadingHub hub;

    QTemporaryDir dir;
    QProcess broker;
    // Stays 0 unless a broker is started below; real is derived from that.
    quint16 port = 0;
    const QString mosquitto = QStandardPaths::findExecutable(
        QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    // --no-broker: the counting transport, to tell the message building from the library's share.
    const bool noBroker = QCoreApplication::arguments().contains(QStringLiteral("--no-broker"));
    if (!mosquitto.isEmpty() && !noBroker) {
        QTcpServer probe;
        // Port 0 lets the system choose a free port. The probe is closed again before the broker
        // starts, since the broker has to bind that same port.
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        QFile conf(dir.filePath(QStringLiteral("m.conf")));
        conf.open(QIODevice::WriteOnly);
        // The listener is bound to loopback only, no state is kept on disk, and clients may
        // connect without a user name, as the settings below give none.
        conf.write(QStringLiteral("persistence false\nlistener %1 127.0.0.1\nallow_anonymous true\n")
                       .arg(port)
                       .toUtf8());
        // Closing writes out the buffered text, which must be on disk before the broker reads the
        // file.
        conf.close();
        broker.start(mosquitto, {QStringLiteral("-c"), conf.fileName()});
        broker.waitForStarted();
        // waitForStarted only tells that the process runs, not that it listens yet; the pause
        // gives it time to open its port.
        QThread::msleep(300);
    }
    const bool real = port != 0;
    outputs::MqttPublisher publisher(hub, clock, [real]() -> std::unique_ptr<outputs::MqttTransport> {
        if (real)
            return std::make_unique<outputs::MosquittoTransport>();
        return std::make_unique<CountingTransport>();
    });
    outputs::MqttSettings settings;
    settings.enabled = true;
    settings.host = QStringLiteral("127.0.0.1");
    // 1883 merely fills the field for the counting transport, whose open() ignores the connection.
    settings.port = real ? port : 1883;
    publisher.start(settings, {});
    QElapsedTimer wait;
    wait.start();
    // Events have to be processed here, because the connection is reported through the event loop.
    // Both transports get at most about five seconds.
    while (publisher.status().state != outputs::MqttStatus::State::connected && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (publisher.status().state != outputs::MqttStatus::State::connected) {
        std::fprintf(stderr, "no broker connection: %s\n", qPrintable(publisher.status().text()));
        return 1;
    }
    const QDateTime now = QDateTime::currentDateTime();
    hub.publish(cycle(now, 0)); // the first cycle announces the sensors

    std::vector<double> mqttMs;
    for (int round = 1; round <= kRounds; ++round) {
        // Built before the timer starts, so making the test data is not counted as publishing.
        const QList<BatteryReading> readings = cycle(now, round);
        QElapsedTimer t;
        t.start();
        hub.publish(readings);
        mqttMs.push_back(double(t.nsecsElapsed()) / 1e6);
        // Outside the timed stretch: events left pending by the publish are handled between rounds
        // and do not pile up.
        QCoreApplication::processEvents();
    }

    QHash<QString, BatteryReading> latest;
    // Keyed by the battery's code, which differs for each of the 20 readings, so none replaces
    // another.
    for (const BatteryReading& r : cycle(now, 1))
        latest.insert(r.uniqueCode, r);
    std::vector<double> scrapeMs;
    qsizetype scrapeBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        // The input is the same in every round; the size kept for the printout is that of the last
        // scrape.
        scrapeBytes = outputs::metricsText(latest, outputs::PollTotals{}).size();
        scrapeMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The publisher stops while the broker is still there to talk to. When no broker was started,
    // the two calls after this have nothing to end.
    publisher.stop();
    broker.terminate();
    broker.waitForFinished(3000);

    std::printf("transport: %s\n",
                real ? "libmosquitto to a loopback mosquitto" : "counting only (no mosquitto)");
    std::printf("publish one cycle (%d batteries x %d cells) on the event loop: median %.3f ms, p95 %.3f ms "
                "(target <= 0.5 ms)\n",
                kBatteries, kCells, percentile(mqttMs, 0.5), percentile(mqttMs, 0.95));
    std::printf("build one metrics scrape for them: median %.3f ms, p95 %.3f ms, %lld bytes\n",
                percentile(scrapeMs, 0.5), percentile(scrapeMs, 0.95), static_cast<long long>(scrapeBytes));
    return 0;
}
