#pragma once

// Zelvion device simulator: the vendor's cloud server, one ESP32 module per battery, the public
// IP echo service and a setup-mode module, all on loopback addresses, with batteries that
// charge and discharge over a simulated day and faults that can be switched on per endpoint.
//
// In a test:
//
//     zsim::SimServer sim(zsim::SimConfig::forTests()); // port 0 everywhere, frozen clock
//     QVERIFY(sim.start().has_value());
//     QUrl data = sim.cloudUrl();                       // http://127.0.0.1:<port>
//     data.setPath("/data.php");
//     data.setQuery("token=" + sim.token() + "&unique_code=10458");
//     zsim::ModuleInfo m = sim.module(0);               // 127.0.0.2, its data and upgrade ports
//     sim.addFault({zsim::Endpoint::cloudData, zsim::FaultKind::nan});           // every battery
//     sim.addFault({zsim::Endpoint::moduleData, zsim::FaultKind::delay, "300", "10458"});
//     sim.advanceClock(3600 * 1000);                    // an hour later
//     sim.requestLog().last().path;                     // "/data.php", token masked in .query
//
// Everything runs on the caller's event loop; nothing blocks. The signals are queued, so a
// slot may stop or destroy the simulator. The README describes every endpoint.

#include "sim/battery_model.h"
#include "sim/faults.h"
#include "sim/request_log.h"
#include "sim/sim_clock.h"
#include "sim/sim_config.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>
#include <tl/expected.hpp>

namespace zsim {

class HttpListener;
struct HttpRequest;
struct ReplyPlan;

// Where one battery's module can be reached.
struct ModuleInfo {
    int index = -1;
    QString code;
    QHostAddress address;    // 127.0.0.2 for the first module
    quint16 dataPort = 0;    // GET /data (80 by default)
    quint16 upgradePort = 0; // GET /data and POST /ota (7000 by default)

    // "http://127.0.0.2" on port 80, otherwise "http://127.0.0.2:<dataPort>".
    QUrl dataUrl() const;
    // What a user enters as the module's DNS address: "127.0.0.2", or "127.0.0.2:<dataPort>"
    // when the data port is not 80.
    QString dnsAddress() const;
};

// Last credentials the setup-mode module received.
struct WifiCredentials {
    QString ssid;
    QString password;
    int count = 0; // how many POST /wifi_save requests were accepted
};

class SimServer : public QObject {
    Q_OBJECT
public:
    explicit SimServer(SimConfig config = SimConfig::forTests(), QObject* parent = nullptr);
    ~SimServer() override;

    // Builds the batteries and opens every listener. On failure nothing stays open, and the
    // error says why (address in use, port below 1024 without root, ...).
    tl::expected<void, QString> start();
    void stop();
    bool isRunning() const { return m_running; }
    const SimConfig& config() const { return m_config; }

    // --- Addresses (valid after start) ---
    QUrl cloudUrl() const; // http://127.0.0.1:<port>, no trailing slash
    QUrl echoUrl() const;  // http://127.0.0.1:<port>/?format=json
    QUrl setupUrl() const; // http://127.0.0.1:<port>
    quint16 cloudPort() const;
    QString token() const { return m_config.token; }
    int batteryCount() const { return static_cast<int>(m_batteries.size()); }
    QStringList batteryCodes() const;
    std::optional<int> batteryIndex(const QString& code) const;
    ModuleInfo module(int index) const;
    QList<ModuleInfo> modules() const;
    // One line naming every address served (the program prints it at start-up).
    QString addressSummary() const;
    // The /_sim/batteries list: code, module address, ports, capacity, state of charge, firmware.
    QJsonArray batteriesJson();

    // --- Simulated world ---
    // Simulated time: what the batteries live by.
    QDateTime now() const { return m_clock.now(); }
    // The time the replies' `ts` and `last_update` tell: the simulated time while the clock is
    // frozen (tests), the wall clock while it runs. A fast clock thus speeds up the batteries
    // while the app still sees data that is seconds old.
    QDateTime reportedNow() const;
    void setClockTime(const QDateTime& at) { m_clock.setTime(at); }
    void advanceClock(qint64 milliseconds) { m_clock.advance(milliseconds); }
    void setClockFrozen(bool frozen) { m_clock.setFrozen(frozen); }
    void setSpeed(double speed) { m_clock.setSpeed(speed); }
    SimClock& clock() { return m_clock; }
    BatteryModel& battery(int index) { return *m_batteries.at(index); }
    // The full figure map battery `index` reports now (as the module serves it, without ts).
    QJsonObject figures(int index);
    // The cloud's data reply for battery `index` as it would be served now (no faults).
    QJsonObject cloudDataPayload(int index);

    // --- Firmware ---
    QString firmwareVersion(int index) const;
    QString publishedVersion() const { return m_config.publishedFirmwareVersion; }
    QString publishedFile() const;
    const QByteArray& publishedImage() const { return m_publishedImage; }

    // --- Faults (also settable on the command line and through /_sim/fault) ---
    void addFault(const Fault& fault) { m_faults.add(fault); }
    int clearFaults(const std::optional<Endpoint>& endpoint = std::nullopt, const QString& code = {}) {
        return m_faults.clear(endpoint, code);
    }
    const QList<Fault>& faults() const { return m_faults.faults(); }

    // --- What the app asked ---
    const QList<RequestRecord>& requestLog() const { return m_log; }
    QList<RequestRecord> requestsTo(ServerKind server, const QString& path = {}) const;
    void clearRequestLog() { m_log.clear(); }
    WifiCredentials lastWifiCredentials() const { return m_wifi; }
    QList<qint64> deletedRuleIds() const { return m_deletedRules; }

    static constexpr int kMaxLogEntries = 10'000;

Q_SIGNALS:
    // One per request read by any listener, queued after the request was logged.
    void requestServed(const zsim::RequestRecord& record);
    // A module accepted a firmware image and now reports `version` (queued).
    void firmwareUploaded(int index, const QString& version);
    // The setup-mode module accepted credentials (queued).
    void wifiCredentialsSaved(const QString& ssid, const QString& password);

private:
    ReplyPlan handleCloud(const HttpRequest& request);
    ReplyPlan handleControl(const HttpRequest& request);
    ReplyPlan handleModule(int index, bool upgradePort, const HttpRequest& request);
    ReplyPlan handleUpload(int index, const HttpRequest& request, const ActiveFaults& faults);
    ReplyPlan handleEcho(const HttpRequest& request);
    ReplyPlan handleSetup(const HttpRequest& request);
    ReplyPlan cloudData(const HttpRequest& request);
    ReplyPlan cloudPara(const HttpRequest& request);
    ReplyPlan validateCode(const HttpRequest& request);
    ReplyPlan deleteRule(const HttpRequest& request);
    ReplyPlan otaFile(const HttpRequest& request);
    ReplyPlan controlFault(const HttpRequest& request);
    ReplyPlan controlClock(const HttpRequest& request);
    ReplyPlan controlBattery(const HttpRequest& request);

    void record(ServerKind server, const HttpRequest& request, int batteryIndex, const QString& code,
                const ReplyPlan& plan, const QStringList& faultNames);
    ReplyPlan served(ServerKind server, const HttpRequest& request, int batteryIndex, const QString& code,
                     ReplyPlan plan, const QStringList& faultNames = {});
    bool tokenOk(const HttpRequest& request) const;
    // The modules upload to the cloud every 5 seconds: the last upload at or before `at`.
    static QDateTime lastUpload(const QDateTime& at);
    QJsonObject cloudPayload(int index, const QDateTime& figuresTime, const QDateTime& dataTime);
    QString modulePublicIp(int index) const;
    QString newVersionFor(int index, const QByteArray& image) const;

    SimConfig m_config;
    SimClock m_clock;
    bool m_running = false;
    std::vector<std::unique_ptr<BatteryModel>> m_batteries;
    HttpListener* m_cloud = nullptr;
    HttpListener* m_echo = nullptr;
    HttpListener* m_setup = nullptr;
    QList<HttpListener*> m_moduleData;
    QList<HttpListener*> m_moduleUpgrade;
    FaultTable m_faults;
    QList<RequestRecord> m_log;
    qint64 m_sequence = 0;
    WifiCredentials m_wifi;
    QList<qint64> m_deletedRules;
    QByteArray m_publishedImage;
    QByteArray m_publishedImageHash;
};

} // namespace zsim
