#pragma once

#include "core/app/app_services.h"
#include "core/history/data_age.h"
#include "core/telemetry/figures.h"
#include "core/telemetry/reading_hub.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <chrono>

class QTimer;
struct DetailPollResult;
namespace insights {
class EnergyPanelState;
}

// The battery detail page's state: the battery's configuration (by its position in the stored
// list), the figures of its own 5-second poll loop, the connection flags, the time texts, the
// module's LAN address and the firmware versions. The view (BatteryDetailPage) reads it and
// redraws on changed(). Polls are not serialised: each tick sends a request whatever the
// previous one is doing, and each applies its own result when it arrives. Destroying the state
// closes the page: the loop stops and nothing that completes later changes anything.
class BatteryDetailPageState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BatteryDetailPageState)
public:
    BatteryDetailPageState(const AppServices& services, int batteryIndex, QObject* parent = nullptr);
    ~BatteryDetailPageState() override;

    // Opens the page: schedules the connect check, then loads the configuration and polls.
    void start();

    int batteryIndex() const { return m_batteryIndex; }
    const QJsonObject& batteryConfig() const { return m_batteryConfig; }
    const telemetry::Figures& sensorData() const { return m_sensorData; }
    // The `last_update` text that came with the figures ("Not connected since ..."), else empty.
    const QString& figuresLastUpdate() const { return m_figuresLastUpdate; }
    bool isLoadingConfig() const { return m_isLoadingConfig; }
    bool hasValidData() const { return m_hasValidData; }
    bool isConnected() const { return m_isConnected; }
    bool connectTimedOut() const { return m_connectTimedOut; }
    const QString& currentFirmwareVersion() const { return m_currentFirmwareVersion; }
    const QString& latestFirmwareVersion() const { return m_latestFirmwareVersion; }
    bool firmwareUpdateAvailable() const { return m_firmwareUpdateAvailable; }
    const QString& timestampText() const { return m_timestampText; }
    const QString& lastUpdateText() const { return m_lastUpdateText; }
    const QString& localIp() const { return m_localIp; }
    const QString& gridVoltageText() const { return m_gridVoltageText; }
    // The history file to chart, whichever process records it (empty: the history is off).
    const QString& historyPath() const { return m_services.historyPath; }
    // The energy of the last 30 days, the cycles and cells, of the battery or of its bank (the
    // System Overview's batteries, else every configured one), as the user picks (null: the
    // history is off).
    insights::EnergyPanelState* energy() const { return m_energy; }
    // The time of the figures shown (the reply's own time, else when it came), none before any.
    const std::optional<QDateTime>& lastReadingTime() const { return m_lastReadingTime; }
    std::chrono::milliseconds pollPeriod() const { return m_pollPeriod; }
    // How old the figures shown are now; stale after three polling periods.
    history::DataAge dataAge() const;
    bool isPolling() const;

    // User actions.
    // The dashboard: the one below when there is one, else a new one in place of this page.
    void goHome();
    // Opens the settings screen; when it closes, the configuration is loaded again.
    QCoro::Task<> openSettings();
    QCoro::Task<> openParameters();
    // The bell hands the battery's unique code to the upgrade screen, the button does not.
    QCoro::Task<> openUpgrade(bool withUniqueCode);

    // Timing knobs for tests and benchmarks; the product uses 5 s, 5 s and 3 s.
    void setPollPeriod(std::chrono::milliseconds period);
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    void setConnectCheckDelay(std::chrono::milliseconds delay) { m_connectCheckDelay = delay; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> loadConfigAndStartFetching();
    QCoro::Task<> loadGridVoltage();
    QCoro::Task<> fetchData();
    // Shows the poll's result; returns the reading it published, if any.
    std::optional<BatteryReading> apply(const DetailPollResult& result);
    void failLoad();
    void stopTimer();

    AppServices m_services;
    const int m_batteryIndex;
    QJsonObject m_batteryConfig;
    telemetry::Figures m_sensorData;
    bool m_isLoadingConfig = true;
    bool m_hasValidData = false;
    bool m_isConnected = false;
    bool m_connectTimedOut = false;
    QString m_currentFirmwareVersion;
    QString m_latestFirmwareVersion;
    QString m_latestFirmwareFile;
    QString m_figuresLastUpdate;
    bool m_firmwareUpdateAvailable = false;
    QString m_timestampText;
    QString m_lastUpdateText;
    QString m_localIp;
    QString m_gridVoltageText;
    std::optional<QDateTime> m_lastReadingTime;
    QPointer<QTimer> m_pollTimer;
    insights::EnergyPanelState* m_energy = nullptr;

    std::chrono::milliseconds m_pollPeriod{5000};
    std::chrono::milliseconds m_requestTimeout{5000};
    std::chrono::milliseconds m_connectCheckDelay{3000};
};
