#include "core/telemetry/dashboard_poller.h"

#include "core/app/app_globals.h"
#include "core/platform/clock.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/logging.h"
#include "core/telemetry/dashboard_fetch.h"
#include "core/telemetry/reading_hub.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace {
// Brings a list to one entry per battery: extra entries go, missing ones are added empty.
template <typename T> void fitTo(QList<T>& list, int count, const T& empty) {
    if (list.size() > count)
        list.resize(count);
    while (list.size() < count)
        list.append(empty);
}

BatteryReading readingOf(const StoredBatteryConfig& config, int position, const DashboardPollResult& result,
                         const Clock& clock) {
    BatteryReading reading;
    reading.source = BatteryReading::Source::dashboard;
    reading.position = position;
    reading.uniqueCode = config.uniqueCode();
    reading.batteryId = config.batteryId();
    reading.receivedAt = clock.now();
    if (result.dataTime.isValid())
        reading.dataTime = result.dataTime;
    reading.figures = result.figures;
    return reading;
}
} // namespace

DashboardPoller::DashboardPoller(const AppServices& services, QObject* parent)
    : QObject(parent), m_services(services) {}

DashboardPoller::~DashboardPoller() {
    stopDataFetching();
}

int DashboardPoller::batteryCount() const {
    return int(m_services.globals.batteryConfigs.size());
}

void DashboardPoller::initializeBatteryStates() {
    const int n = batteryCount();
    m_batteryData = QList<telemetry::Figures>(n);
    m_connectedFlags = QList<bool>(n, false);
    m_lastDataTimes = QList<std::optional<QDateTime>>(n);
    m_accessRefused = QList<bool>(n, false);
    ZLOG(lcDashboard,
         QStringLiteral("[_initializeBatteryStates] Initialized states for %1 batteries.").arg(n));
}

void DashboardPoller::startDataFetching() {
    stopDataFetching();
    if (batteryCount() == 0) {
        ZLOG(lcDashboard, QStringLiteral("[_startDataFetching] No batteries. Not starting fetch."));
        return;
    }
    ZLOG(lcDashboard, QStringLiteral("[_startDataFetching] Starting data fetching..."));
    m_fetchTimer = new QTimer(this);
    m_fetchTimer->setInterval(m_fetchPeriod);
    connect(m_fetchTimer, &QTimer::timeout, this, [this] { fetchDataForAllBatteries(); });
    m_fetchTimer->start();
    fetchDataForAllBatteries();
}

void DashboardPoller::stopDataFetching() {
    ZLOG(lcDashboard, QStringLiteral("[_stopDataFetching] Stopping data fetching..."));
    if (m_fetchTimer) {
        m_fetchTimer->stop();
        m_fetchTimer->deleteLater();
        m_fetchTimer = nullptr;
    }
}

QCoro::Task<> DashboardPoller::fetchDataForAllBatteries() {
    if (m_isFetching) {
        ZLOG(lcDashboard, QStringLiteral("[_fetchDataForAllBatteries] Already fetching, skipping."));
        co_return;
    }
    m_isFetching = true;
    ZLOG(lcDashboard, QStringLiteral("[_fetchDataForAllBatteries] Starting fetch..."));
    QPointer<DashboardPoller> self(this);
    // The services outlive every screen; the loop reads them, never this object, after a wait.
    const AppServices services = m_services;
    const std::chrono::milliseconds timeout = m_requestTimeout;
    AppGlobals& globals = services.globals;

    QList<telemetry::Figures> data = m_batteryData;
    QList<bool> flags = m_connectedFlags;
    QList<std::optional<QDateTime>> times = m_lastDataTimes;
    QList<bool> refused = m_accessRefused;
    QList<BatteryReading> readings;
    PollCycleStats stats;
    QElapsedTimer elapsed;
    elapsed.start();
    // The list is looked up afresh at every position, so a reload during the cycle is followed.
    for (int i = 0; i < globals.batteryConfigs.size(); ++i) {
        const DashboardPollContext context{globals.baseUrl, services.deployment.serverToken,
                                           globals.customDns, timeout};
        // The reading belongs to the configuration polled, even when the list is reloaded meanwhile.
        const StoredBatteryConfig config = globals.batteryConfigs.at(i);
        const DashboardPollResult result =
            co_await pollDashboardBattery(services.http, services.clock, config, i, context);
        if (!self)
            co_return; // the dashboard was closed: nothing of this cycle is kept
        if (result.kind != DashboardPollResult::Kind::notSent)
            ++stats.requests;
        if (result.kind == DashboardPollResult::Kind::notSent)
            ++stats.notSent;
        if (result.kind == DashboardPollResult::Kind::failed)
            ++stats.failed;
        if (result.accessRefused)
            ++stats.accessRefused;
        if (i < flags.size())
            flags[i] = result.kind == DashboardPollResult::Kind::success;
        if (i < refused.size())
            refused[i] = result.accessRefused;
        if (result.kind == DashboardPollResult::Kind::success) {
            if (i < data.size())
                data[i] = result.figures;
            if (i < times.size())
                times[i] = result.dataTime;
            readings.append(readingOf(config, i, result, services.clock));
        }
    }
    installResults(std::move(data), std::move(flags), std::move(times), std::move(refused));
    services.readings.publish(readings);
    stats.duration = std::chrono::milliseconds(elapsed.elapsed());
    stats.batteries.emplace();
    for (const StoredBatteryConfig& stored : std::as_const(globals.batteryConfigs))
        stats.batteries->append(stored.uniqueCode());
    services.readings.publishCycleStats(stats);

    // The rules look at this cycle's readings (and the latest of every other battery).
    const Result<void> checked = co_await services.readings.evaluate(std::move(readings));
    if (!self)
        co_return;
    if (!checked)
        ZLOG(lcDashboard,
             QStringLiteral("[_fetchDataForAllBatteries] Notification check error: %1").arg(checked.error()));
    m_isFetching = false;
    ZLOG(lcDashboard, QStringLiteral("[_fetchDataForAllBatteries] Fetch cycle complete."));
    Q_EMIT cycleFinished();
}

void DashboardPoller::installResults(QList<telemetry::Figures> data, QList<bool> flags,
                                     QList<std::optional<QDateTime>> times, QList<bool> refused) {
    // A reload while the cycle ran may have changed the number of batteries; the results are
    // fitted to the list as it is now, so that every battery has its entry from the next cycle on.
    const int n = batteryCount();
    fitTo(data, n, telemetry::Figures());
    fitTo(flags, n, false);
    fitTo(times, n, std::optional<QDateTime>());
    fitTo(refused, n, false);
    m_batteryData = std::move(data);
    m_connectedFlags = std::move(flags);
    m_lastDataTimes = std::move(times);
    m_accessRefused = std::move(refused);
    Q_EMIT dataChanged();
}
