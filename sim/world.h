#pragma once

#include "sim/battery_model.h"
#include "sim/faults.h"
#include "sim/request_log.h"
#include "sim/sim_clock.h"
#include "sim/sim_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace zsim {

struct HttpRequest;
struct ReplyPlan;

// Last credentials the setup-mode module received.
struct WifiCredentials {
    QString ssid;
    QString password;
    int count = 0; // how many POST /wifi_save requests were accepted
};

// What the simulator's services share: the batteries and the clock they live by, the faults in
// force, the request log, what the app changed (Wi-Fi credentials, deleted rules) and the
// published firmware image. Each service answers its requests from it and records them in it.
class World final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(World)
public:
    explicit World(SimConfig config, QObject* parent = nullptr);
    ~World() override;

    const SimConfig& config() const { return m_config; }

    // Builds the batteries afresh at the clock's time, and the published firmware image.
    void build();

    // --- Batteries (none before build()) ---
    int batteryCount() const { return static_cast<int>(m_batteries.size()); }
    BatteryModel& battery(int index);
    const BatteryModel& battery(int index) const;
    QString batteryCode(int index) const;
    QStringList batteryCodes() const;
    std::optional<int> batteryIndex(const QString& code) const;
    // Battery `index`'s true energy counters up to now: per local day of the site's zone, and in
    // total (BatteryModel::energyByDay).
    QMap<QDate, EnergyCounters> energyByDay(int index);
    EnergyCounters energyTotal(int index);

    // --- Time ---
    SimClock& clock() { return m_clock; }
    const SimClock& clock() const { return m_clock; }
    // Simulated time: what the batteries live by.
    QDateTime now() const { return m_clock.now(); }
    // The time the replies' `ts` and `last_update` tell: the simulated time while the clock is
    // frozen (tests), the wall clock while it runs. A fast clock thus speeds up the batteries
    // while the app still sees data that is seconds old.
    QDateTime reportedNow() const;

    // --- Faults and requests ---
    // Adds (or replaces) a fault, stamped with the simulated time now unless it carries one;
    // returns it as added.
    Fault addFault(Fault fault);
    FaultTable& faults() { return m_faults; }
    const FaultTable& faults() const { return m_faults; }
    RequestLog& log() { return m_log; }
    const RequestLog& log() const { return m_log; }
    // Logs `request` as served by `server` with `plan` (about battery `batteryIndex`, -1 for
    // none, and its `code`), emits requestServed and returns the plan.
    ReplyPlan served(ServerKind server, const HttpRequest& request, int batteryIndex, const QString& code,
                     ReplyPlan plan, const QStringList& faultNames = {});

    // --- What the app changed ---
    const WifiCredentials& wifi() const { return m_wifi; }
    void saveWifi(const QString& ssid, const QString& password);
    const QList<qint64>& deletedRuleIds() const { return m_deletedRules; }
    void addDeletedRule(qint64 id) { m_deletedRules.append(id); }

    // --- Published firmware ---
    QString publishedVersion() const { return m_config.publishedFirmwareVersion; }
    QString publishedFile() const;
    const QByteArray& publishedImage() const { return m_publishedImage; }
    bool isPublishedImage(const QByteArray& image) const;
    // The published image's SHA-256 in lower-case hex, as the manifest's `sha256` carries it.
    QString publishedSha256() const { return QString::fromLatin1(m_publishedImageHash.toHex()); }
    // The bytes served as /ota/<name>: the published image (one byte changed while
    // publishedFileCorrupted is set, so that it no longer matches the manifest's digest), the
    // two broken files of firmware.h; none for any other name.
    std::optional<QByteArray> otaFile(const QString& name) const;
    bool publishedFileCorrupted() const { return m_publishedFileCorrupted; }
    void setPublishedFileCorrupted(bool corrupted) { m_publishedFileCorrupted = corrupted; }

    // --- Public IP echo service ---
    // The address the echo service reports; SimConfig::echoIp until changed.
    const QString& echoIp() const { return m_echoIp; }
    void setEchoIp(const QString& ip) { m_echoIp = ip; }

Q_SIGNALS:
    // Emitted as a request is logged, before its reply goes out.
    void requestServed(const zsim::RequestRecord& record);

private:
    QString modulePublicIp(int index) const;

    SimConfig m_config;
    SimClock m_clock;
    std::vector<std::unique_ptr<BatteryModel>> m_batteries;
    FaultTable m_faults;
    RequestLog m_log;
    WifiCredentials m_wifi;
    QList<qint64> m_deletedRules;
    QByteArray m_publishedImage;
    QByteArray m_publishedImageHash;
    bool m_publishedFileCorrupted = false;
    QString m_echoIp;
};

} // namespace zsim
