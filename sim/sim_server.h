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
//
// Inside, a World holds what the services share (batteries, clock, faults, request log, what the
// app changed) and one class per service answers on its own listener, a ListeningService:
// CloudServer (with the ControlApi under /_sim), ModuleDataPort and ModuleUpgradePort per
// battery, EchoService and SetupModule. SimServer builds them and offers this one interface over
// them.

#include "sim/faults.h"
#include "sim/module_info.h"
#include "sim/request_log.h"
#include "sim/sim_config.h"
#include "sim/world.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>
#include <tl/expected.hpp>
#include <vector>

namespace zsim {

class BatteryModel;
class CloudServer;
class ControlApi;
class EchoService;
class ModuleDataPort;
class ModuleUpgradePort;
class SetupModule;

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
    const SimConfig& config() const;

    // --- Addresses (valid after start) ---
    QUrl cloudUrl() const; // http://127.0.0.1:<port>, no trailing slash
    QUrl echoUrl() const;  // http://127.0.0.1:<port>/?format=json
    QUrl setupUrl() const; // http://127.0.0.1:<port>
    quint16 cloudPort() const;
    QString token() const;
    int batteryCount() const;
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
    QDateTime now() const;
    // The time the replies' `ts` and `last_update` tell: the simulated time while the clock is
    // frozen (tests), the wall clock while it runs. A fast clock thus speeds up the batteries
    // while the app still sees data that is seconds old.
    QDateTime reportedNow() const;
    void setClockTime(const QDateTime& at);
    void advanceClock(qint64 milliseconds);
    void setClockFrozen(bool frozen);
    void setSpeed(double speed);
    SimClock& clock();
    BatteryModel& battery(int index);
    // The full figure map battery `index` reports now (as the module serves it, without ts).
    QJsonObject figures(int index);
    // The cloud's data reply for battery `index` as it would be served now (no faults).
    QJsonObject cloudDataPayload(int index);
    // Battery `index`'s true energy counters up to now: per local day of the site's zone, and in
    // total (what GET /_sim/energy serves).
    QMap<QDate, EnergyCounters> energyByDay(int index);
    EnergyCounters energyTotal(int index);

    // --- Firmware ---
    QString firmwareVersion(int index) const;
    QString publishedVersion() const;
    QString publishedFile() const;
    const QByteArray& publishedImage() const;
    QString publishedSha256() const;
    // While set, /ota/<published file> serves the image with one byte changed (the manifest keeps
    // the good digest).
    void setPublishedFileCorrupted(bool corrupted);

    // --- Echo service ---
    // The address the echo service reports from now on.
    void setEchoIp(const QString& ip);

    // --- Faults (also settable on the command line and through /_sim/fault) ---
    // Adds (or replaces) a fault, from the simulated time now on (a cell drift counts from it).
    void addFault(const Fault& fault);
    int clearFaults(const std::optional<Endpoint>& endpoint = std::nullopt, const QString& code = {});
    const QList<Fault>& faults() const;

    // --- What the app asked ---
    const QList<RequestRecord>& requestLog() const;
    QList<RequestRecord> requestsTo(ServerKind server, const QString& path = {}) const;
    void clearRequestLog();
    WifiCredentials lastWifiCredentials() const;
    QList<qint64> deletedRuleIds() const;

    static constexpr int kMaxLogEntries = RequestLog::kMaxEntries;

Q_SIGNALS:
    // One per request read by any listener, queued after the request was logged.
    void requestServed(const zsim::RequestRecord& record);
    // A module accepted a firmware image and now reports `version` (queued).
    void firmwareUploaded(int index, const QString& version);
    // The setup-mode module accepted credentials (queued).
    void wifiCredentialsSaved(const QString& ssid, const QString& password);

private:
    tl::expected<void, QString> openListeners();

    // Destroyed in reverse order: the services before the world they answer from.
    std::unique_ptr<World> m_world;
    std::unique_ptr<ControlApi> m_control;
    std::unique_ptr<CloudServer> m_cloud;
    std::unique_ptr<EchoService> m_echo;
    std::unique_ptr<SetupModule> m_setup;
    // One of each per battery, while running.
    std::vector<std::unique_ptr<ModuleDataPort>> m_moduleData;
    std::vector<std::unique_ptr<ModuleUpgradePort>> m_moduleUpgrade;
    bool m_running = false;
};

} // namespace zsim
