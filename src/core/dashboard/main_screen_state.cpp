#include "core/dashboard/main_screen_state.h"

#include "core/app/app_globals.h"
#include "core/app/preference_keys.h"
#include "core/dashboard/card_format.h"
#include "core/notifications/notification_service.h"
#include "core/platform/app_lifecycle.h"
#include "core/platform/clock.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/http_client.h"
#include "core/platform/logging.h"
#include "core/platform/navigator.h"
#include "core/platform/preferences.h"
#include "core/telemetry/dashboard_fetch.h"
#include "core/telemetry/system_summary.h"

#include <QPointer>
#include <QTimer>

namespace {
QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

PageRequest detailRequest(int position) {
    return PageRequest{QStringLiteral("detail"), {{QStringLiteral("batteryIndex"), position}}};
}
} // namespace

MainScreenState::MainScreenState(const AppServices& services, QString routeName, QObject* parent)
    : QObject(parent), m_services(services), m_routeName(std::move(routeName)) {}

MainScreenState::~MainScreenState() {
    _stopDataFetching();
}

void MainScreenState::start() {
    if (m_services.lifecycle) {
        connect(m_services.lifecycle, &AppLifecycle::resumed, this, [this] {
            ZLOG(lcDashboard,
                 QStringLiteral("[_MainScreenState] App resumed. Reloading configs and restarting fetch."));
            _loadAllSettingsAndInitialize();
        });
    }
    _loadAllSettingsAndInitialize();
}

void MainScreenState::didUpdateWidget() {
    ZLOG(lcDashboard, QStringLiteral("[didUpdateWidget] Called."));
    _loadAllSettingsAndInitialize();
}

QCoro::Task<> MainScreenState::_loadAllSettingsAndInitialize() {
    ZLOG(lcDashboard, QStringLiteral("[_loadAllSettingsAndInitialize] Called."));
    _loadStartupSettings();
    _isSummaryPanelExpanded = _openOverviewOnStartup;
    Q_EMIT changed();
    ZLOG(lcDashboard, QStringLiteral("[_loadAllSettingsAndInitialize] Updated _isSummaryPanelExpanded to: %1")
                          .arg(boolText(_isSummaryPanelExpanded)));
    m_services.globals->loadGlobalSettings();
    m_services.globals->loadBatteryConfigs();
    _loadGridVoltage();
    _summaryBatteryIds = m_services.prefs->getStringList(PrefKeys::summaryBatteryIds).value_or(QStringList{});
    _initializeBatteryStates();
    _startDataFetching();
    const int count = batteryCount();
    if (!_hasAutoNavigated && count == 1 && m_routeName == QLatin1String("/")) {
        scheduleSingleBatteryJump(QStringLiteral(
            "[_loadAllSettingsAndInitialize] Navigating to Detail Page for single battery after loading."));
        co_return;
    }
    if (count != 1)
        _hasAutoNavigated = false;
    Q_EMIT changed();
    co_return;
}

void MainScreenState::scheduleSingleBatteryJump(const QString& logLine) {
    _hasAutoNavigated = true;
    Q_EMIT changed();
    // After the current frame has been drawn.
    QTimer::singleShot(0, this, [this, logLine] {
        ZLOG(lcDashboard, logLine);
        m_services.navigator->replace(detailRequest(0));
    });
}

void MainScreenState::_loadBatteryConfigsAndReevaluate() {
    ZLOG(lcDashboard, QStringLiteral("[_loadBatteryConfigsAndReevaluate] Called."));
    _stopDataFetching();
    _initializeBatteryStates();
    if (!_hasAutoNavigated && batteryCount() == 1 && m_routeName == QLatin1String("/")) {
        scheduleSingleBatteryJump(QStringLiteral("[_loadBatteryConfigsAndReevaluate] Navigating to Detail "
                                                 "Page for single battery after re\u2011evaluation."));
        return;
    }
    if (batteryCount() != 1)
        _hasAutoNavigated = false;
    _startDataFetching();
    Q_EMIT changed();
}

void MainScreenState::_loadStartupSettings() {
    ZLOG(lcDashboard, QStringLiteral("[_loadStartupSettings] Attempting to load setting..."));
    _openOverviewOnStartup = m_services.prefs->getBool(PrefKeys::openOverviewOnStartup).value_or(false);
    ZLOG(lcDashboard, QStringLiteral("[_loadStartupSettings] Loaded %1: %2")
                          .arg(PrefKeys::openOverviewOnStartup, boolText(_openOverviewOnStartup)));
}

void MainScreenState::_loadGridVoltage() {
    _gridVoltage = readGridVoltageText(*m_services.prefs);
    Q_EMIT changed();
}

void MainScreenState::_initializeBatteryStates() {
    const int n = batteryCount();
    _batteryData = QList<QJsonObject>(n);
    _connectedFlags = QList<bool>(n, false);
    _lastDataTimes = QList<std::optional<QDateTime>>(n);
    ZLOG(lcDashboard,
         QStringLiteral("[_initializeBatteryStates] Initialized states for %1 batteries.").arg(n));
}

void MainScreenState::_startDataFetching() {
    _stopDataFetching();
    if (batteryCount() == 0) {
        ZLOG(lcDashboard, QStringLiteral("[_startDataFetching] No batteries. Not starting fetch."));
        Q_EMIT changed();
        return;
    }
    ZLOG(lcDashboard, QStringLiteral("[_startDataFetching] Starting data fetching..."));
    _fetchTimer = new QTimer(this);
    _fetchTimer->setInterval(m_fetchPeriod);
    connect(_fetchTimer, &QTimer::timeout, this, &MainScreenState::startCycle);
    _fetchTimer->start();
    startCycle();
}

void MainScreenState::startCycle() {
    _fetchDataForAllBatteries();
}

void MainScreenState::_stopDataFetching() {
    ZLOG(lcDashboard, QStringLiteral("[_stopDataFetching] Stopping data fetching..."));
    if (_fetchTimer) {
        _fetchTimer->stop();
        _fetchTimer->deleteLater();
        _fetchTimer = nullptr;
    }
}

QCoro::Task<> MainScreenState::_fetchDataForAllBatteries() {
    if (_isFetching) {
        ZLOG(lcDashboard, QStringLiteral("[_fetchDataForAllBatteries] Already fetching, skipping."));
        co_return;
    }
    _isFetching = true;
    ZLOG(lcDashboard, QStringLiteral("[_fetchDataForAllBatteries] Starting fetch..."));
    QPointer<MainScreenState> self(this);
    // The services outlive every screen; copy what the loop needs so no step reads a dead screen.
    HttpClient& http = *m_services.http;
    const Clock& clock = *m_services.clock;
    AppGlobals& globals = *m_services.globals;
    NotificationService& notifications = *m_services.notifications;
    const QString token = m_services.deployment->serverToken;
    const std::chrono::milliseconds timeout = m_requestTimeout;

    QList<QJsonObject> data = _batteryData;
    QList<bool> flags = _connectedFlags;
    QList<std::optional<QDateTime>> times = _lastDataTimes;
    for (int i = 0; i < globals.batteryConfigs.size(); ++i) {
        const DashboardPollContext context{globals.baseUrl, token, globals.customDns, timeout};
        const DashboardPollResult result =
            co_await pollDashboardBattery(http, clock, globals.batteryConfigs.at(i), i, context);
        if (!self)
            co_return; // the screen was closed: nothing of this cycle is kept
        if (i < flags.size())
            flags[i] = result.kind == DashboardPollResult::Kind::success;
        if (result.kind == DashboardPollResult::Kind::success) {
            if (i < data.size())
                data[i] = result.figures;
            if (i < times.size())
                times[i] = result.dataTime;
        }
    }
    _batteryData = data;
    _connectedFlags = flags;
    _lastDataTimes = times;
    recomputeSummary();
    Q_EMIT changed();

    const Result<void> checked = co_await notifications.checkRules(_batteryData, globals.batteryConfigs);
    if (!self)
        co_return;
    if (!checked)
        ZLOG(lcDashboard,
             QStringLiteral("[_fetchDataForAllBatteries] Notification check error: %1").arg(checked.error()));
    _isFetching = false;
    ZLOG(lcDashboard, QStringLiteral("[_fetchDataForAllBatteries] Fetch cycle complete."));
    Q_EMIT cycleFinished();
}

void MainScreenState::recomputeSummary() {
    const telemetry::SystemSummary s = telemetry::computeSystemSummary(
        m_services.globals->batteryConfigs, _batteryData, _connectedFlags, _summaryBatteryIds, _gridVoltage);
    _summaryVoltage = s.voltage;
    _summaryCurrent = s.current;
    _summaryPower = s.power;
    _summaryGridCurrent = s.gridCurrent;
    _summarySoc = s.soc;
    _hasSummaryData = s.hasData;
}

int MainScreenState::batteryCount() const {
    return int(m_services.globals->batteryConfigs.size());
}

DotStatus MainScreenState::dotStatus(int position) const {
    const bool connected = _connectedFlags.value(position, false);
    return dotStatusFor(connected, _lastDataTimes.value(position), m_services.clock->now());
}

BatteryCardContent MainScreenState::cardContent(int position) const {
    return dashboard::buildCardContent(m_services.globals->batteryConfigs.at(position), position,
                                       _batteryData.value(position), _connectedFlags.value(position, false),
                                       _lastDataTimes.value(position), m_services.clock->now(), _gridVoltage);
}

QString MainScreenState::gridVoltageLabel() const {
    return dashboard::gridVoltageLabel(_gridVoltage);
}

QStringList MainScreenState::demoCodes() const {
    return m_services.deployment->demoCodeList();
}

QCoro::Task<> MainScreenState::openSettings() {
    QPointer<MainScreenState> self(this);
    const PageRequest request = PageRequest::route(QStringLiteral("/settings"));
    co_await m_services.navigator->push(request);
    if (self)
        co_await self->_loadAllSettingsAndInitialize();
}

QCoro::Task<> MainScreenState::openDetail(int position) {
    QPointer<MainScreenState> self(this);
    // Built outside the co_await expression: GCC 12 cannot compile string literals there.
    const PageRequest request = detailRequest(position);
    co_await m_services.navigator->push(request);
    if (self)
        self->_loadBatteryConfigsAndReevaluate();
}

void MainScreenState::goHome() {
    if (m_routeName != QLatin1String("/"))
        m_services.navigator->replace(PageRequest::route(QStringLiteral("/")));
}

void MainScreenState::setSummaryPanelExpanded(bool expanded) {
    _isSummaryPanelExpanded = expanded;
    Q_EMIT changed();
    ZLOG(lcDashboard,
         QStringLiteral("[onExpansionChanged] Panel expanded state changed to: %1").arg(boolText(expanded)));
}
