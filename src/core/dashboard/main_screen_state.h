#pragma once

#include "core/app/app_services.h"
#include "core/dashboard/card_content.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <optional>

class QTimer;

// The dashboard's state: the settings it shows, one polling cycle every 4 seconds over all
// configured batteries, the latest figures, connection flags and data times per battery, and
// the System Overview figures. The view (MainScreen) redraws whenever changed() is emitted.
class MainScreenState : public QObject {
    Q_OBJECT
public:
    // routeName: the name of the route that shows this dashboard ("/" for the root).
    MainScreenState(const AppServices& services, QString routeName = QStringLiteral("/"),
                    QObject* parent = nullptr);
    ~MainScreenState() override;

    // Starts the first load; call once the view exists (the "screen is created" moment).
    void start();

    // Per-battery state, by position in batteryConfigs.
    QList<QJsonObject> _batteryData;
    QList<bool> _connectedFlags;
    QList<std::optional<QDateTime>> _lastDataTimes;
    bool _isFetching = false;
    QTimer* _fetchTimer = nullptr;
    QStringList _summaryBatteryIds;
    QString _gridVoltage;
    bool _openOverviewOnStartup = false;
    bool _isSummaryPanelExpanded = false;
    bool _hasAutoNavigated = false;
    double _summaryVoltage = 0;
    double _summaryCurrent = 0;
    double _summaryPower = 0;
    double _summaryGridCurrent = 0;
    double _summarySoc = 0;
    bool _hasSummaryData = false;

    QCoro::Task<> _loadAllSettingsAndInitialize();
    void _loadBatteryConfigsAndReevaluate();
    void _loadStartupSettings();
    void _loadGridVoltage();
    void _initializeBatteryStates();
    void _startDataFetching();
    void _stopDataFetching();
    QCoro::Task<> _fetchDataForAllBatteries();

    // Read by the view.
    int batteryCount() const;
    DotStatus dotStatus(int position) const;
    BatteryCardContent cardContent(int position) const;
    QString gridVoltageLabel() const;
    QStringList demoCodes() const;
    const QString& routeName() const { return m_routeName; }

    // User actions.
    QCoro::Task<> openSettings();
    QCoro::Task<> openDetail(int position);
    void goHome();
    void setSummaryPanelExpanded(bool expanded);
    // The parent replaced this screen's configuration.
    void didUpdateWidget();

    // Timing knobs for tests; the product uses 4 s and 10 s.
    void setFetchPeriod(std::chrono::milliseconds period) { m_fetchPeriod = period; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

Q_SIGNALS:
    void changed();
    void cycleFinished();

private:
    void recomputeSummary();
    void scheduleSingleBatteryJump(const QString& logLine);
    void startCycle();

    AppServices m_services;
    QString m_routeName;
    std::chrono::milliseconds m_fetchPeriod{4000};
    std::chrono::milliseconds m_requestTimeout{10000};
};
