#pragma once

#include "core/app/app_services.h"
#include "core/telemetry/figures.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <chrono>
#include <optional>

class QTimer;

// The dashboard's polling cycle: every 4 seconds it polls every configured battery in stored
// order, one request at a time, keeps the latest figures, connection flag and data time of
// each battery, publishes the readings and then waits for the rule evaluation to look at them. A tick that
// comes while a cycle runs is dropped. The three lists are indexed by the battery's position in
// AppGlobals::batteryConfigs and always have one entry per configured battery once a cycle has
// installed its results, even when the list was reloaded while the cycle ran.
class DashboardPoller final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardPoller)
public:
    explicit DashboardPoller(const AppServices& services, QObject* parent = nullptr);
    ~DashboardPoller() override;

    // Sizes the lists to the configured batteries and clears them.
    void initializeBatteryStates();
    // Starts the timer and one cycle at once; with no battery, logs so and stays idle.
    void startDataFetching();
    void stopDataFetching();
    // One cycle; completes when its results are installed and the rules evaluated.
    QCoro::Task<> fetchDataForAllBatteries();

    bool isFetching() const { return m_isFetching; }
    bool isTimerRunning() const { return m_fetchTimer != nullptr; }
    const QList<telemetry::Figures>& batteryData() const { return m_batteryData; }
    const QList<bool>& connectedFlags() const { return m_connectedFlags; }
    const QList<std::optional<QDateTime>>& lastDataTimes() const { return m_lastDataTimes; }
    // True for a battery whose last poll the cloud server refused (status 403).
    const QList<bool>& accessRefusedFlags() const { return m_accessRefused; }

    // Timing knobs for tests; the product uses 4 s and 10 s.
    void setFetchPeriod(std::chrono::milliseconds period) { m_fetchPeriod = period; }
    std::chrono::milliseconds fetchPeriod() const { return m_fetchPeriod; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

Q_SIGNALS:
    // A cycle installed its results: redraw from the lists.
    void dataChanged();
    void cycleFinished();

private:
    int batteryCount() const;
    void installResults(QList<telemetry::Figures> data, QList<bool> flags,
                        QList<std::optional<QDateTime>> times, QList<bool> refused);

    AppServices m_services;
    QList<telemetry::Figures> m_batteryData;
    QList<bool> m_connectedFlags;
    QList<std::optional<QDateTime>> m_lastDataTimes;
    QList<bool> m_accessRefused;
    bool m_isFetching = false;
    QTimer* m_fetchTimer = nullptr;
    std::chrono::milliseconds m_fetchPeriod{4000};
    std::chrono::milliseconds m_requestTimeout{10000};
};
