#pragma once

#include "core/app/app_services.h"
#include "core/dashboard/card_content.h"
#include "core/dashboard/dot_status.h"
#include "core/platform/navigator.h"
#include "core/telemetry/system_summary.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <chrono>

class DashboardPoller;

// The dashboard's state: the settings it shows, the polling cycle it owns (DashboardPoller),
// the System Overview figures and the navigation the dashboard starts. The view (MainScreen)
// reads it through the functions below and redraws whenever changed() is emitted.
class MainScreenState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainScreenState)
public:
    // routeName: the name of the route that shows this dashboard ("/" for the root).
    MainScreenState(const AppServices& services, QString routeName = routes::home, QObject* parent = nullptr);
    ~MainScreenState() override;

    // Starts the first load; call once the view exists (the "screen is created" moment).
    void start();

    // Read by the view.
    int batteryCount() const;
    DotStatus dotStatus(int position) const;
    BatteryCardContent cardContent(int position) const;
    bool isSummaryPanelExpanded() const { return m_isSummaryPanelExpanded; }
    bool openOverviewOnStartup() const { return m_openOverviewOnStartup; }
    const telemetry::SystemSummary& summary() const { return m_summary; }
    const QString& gridVoltage() const { return m_gridVoltage; }
    QString gridVoltageLabel() const;
    QStringList demoCodes() const;
    // Today's energy of the battery at `position` and of the batteries the System Overview sums
    // ("Today: 4.10 kWh in, 3.85 kWh out"); empty where this process keeps no insights.
    QString todayLine(int position) const;
    const QString& bankTodayLine() const { return m_bankTodayLine; }
    const QString& routeName() const { return m_routeName; }
    bool isFetching() const;
    DashboardPoller& poller() { return *m_poller; }
    const DashboardPoller& poller() const { return *m_poller; }

    // User actions.
    // Pull-to-refresh: one polling cycle now; completes when it has (at once when one runs).
    QCoro::Task<> refresh();
    QCoro::Task<> openSettings();
    QCoro::Task<> openDetail(int position);
    void goHome();
    void setSummaryPanelExpanded(bool expanded);
    // The parent replaced this screen's configuration.
    void didUpdateWidget();

    // Timing knobs for tests; the product uses 4 s and 10 s.
    void setFetchPeriod(std::chrono::milliseconds period);
    void setRequestTimeout(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void changed();
    void cycleFinished();

private:
    QCoro::Task<> loadAllSettingsAndInitialize();
    void loadBatteryConfigsAndReevaluate();
    void loadStartupSettings();
    void loadGridVoltage();
    void recomputeSummary();
    // Today's lines from the insight board; true when one changed.
    bool recomputeToday();
    void scheduleSingleBatteryJump(const QString& logLine);
    bool shouldJumpToSingleBattery() const;

    AppServices m_services;
    QString m_routeName;
    DashboardPoller* m_poller;
    QStringList m_summaryBatteryIds;
    QString m_gridVoltage;
    bool m_openOverviewOnStartup = false;
    bool m_isSummaryPanelExpanded = false;
    bool m_hasAutoNavigated = false;
    telemetry::SystemSummary m_summary;
    QStringList m_todayLines; // by position
    QString m_bankTodayLine;
};
