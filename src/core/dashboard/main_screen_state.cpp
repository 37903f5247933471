/*
 * Loads the dashboard's settings, runs the poller and derives what the view reads. A load reads
 * the preferences and the shared battery list first, then sets up the poller's states and starts
 * fetching; each dataChanged from the poller recomputes the summary and today's lines before
 * changed() is emitted. Card contents are built on request from the poller's lists, which are
 * indexed by position in globals.batteryConfigs. When a settings or detail page pushed from here
 * closes, the state reloads or re-evaluates, and on the root route a single configured battery
 * leads to its detail page.
 */
#include "core/dashboard/main_screen_state.h"

#include "core/history/data_age.h"

#include "core/app/app_globals.h"
#include "core/app/preference_keys.h"
#include "core/dashboard/card_format.h"
#include "core/insights/insight_board.h"
#include "core/platform/app_lifecycle.h"
#include "core/platform/clock.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/logging.h"
#include "core/platform/navigator.h"
#include "core/telemetry/dashboard_poller.h"

#include <QPointer>
#include <QTimer>

MainScreenState::MainScreenState(const AppServices& services, QString routeName, QObject* parent)
    : QObject(parent), m_services(services), m_routeName(std::move(routeName)),
      m_poller(new DashboardPoller(services, this)) {
    // The poller installs a cycle's results in one step; the overview follows, then the view.
    connect(m_poller, &DashboardPoller::dataChanged, this, [this] {
        recomputeSummary();
        recomputeToday();
        Q_EMIT changed();
    });
    // Today's figures follow every write of the history, between two cycles.
    if (m_services.insights)
        connect(m_services.insights, &insights::InsightBoard::changed, this, [this] {
            if (recomputeToday())
                Q_EMIT changed();
        });
    connect(m_poller, &DashboardPoller::cycleFinished, this, &MainScreenState::cycleFinished);
}

MainScreenState::~MainScreenState() = default;

// Call it once: a second call would add another connection and so a second load for each resume.
void MainScreenState::start() {
    connect(&m_services.lifecycle, &AppLifecycle::resumed, this, [this] {
        ZLOG(lcDashboard,
             QStringLiteral("[_MainScreenState] App resumed. Reloading configs and restarting fetch."));
        loadAllSettingsAndInitialize();
    });
    loadAllSettingsAndInitialize();
}

void MainScreenState::didUpdateWidget() {
    ZLOG(lcDashboard, QStringLiteral("[didUpdateWidget] Called."));
    loadAllSettingsAndInitialize();
}

// m_hasAutoNavigated keeps a later load with the same single battery from jumping again; the route
// test limits the jump to the root dashboard.
bool MainScreenState::shouldJumpToSingleBattery() const {
    return !m_hasAutoNavigated && batteryCount() == 1 && m_routeName == QLatin1String("/");
}

// There is no co_await inside, and a QCoro task starts at once, so the whole load has run when the
// call returns. Callers may therefore drop the task.
QCoro::Task<> MainScreenState::loadAllSettingsAndInitialize() {
    ZLOG(lcDashboard, QStringLiteral("[_loadAllSettingsAndInitialize] Called."));
    loadStartupSettings();
    // Each load, also one after a resume or the settings page, puts the panel back to the startup
    // setting and discards a manual expansion.
    m_isSummaryPanelExpanded = m_openOverviewOnStartup;
    Q_EMIT changed();
    ZLOG(lcDashboard, QStringLiteral("[_loadAllSettingsAndInitialize] Updated _isSummaryPanelExpanded to: %1")
                          .arg(boolText(m_isSummaryPanelExpanded)));
    m_services.globals.loadGlobalSettings();
    m_services.globals.loadBatteryConfigs();
    loadGridVoltage();
    m_summaryBatteryIds = m_services.prefs.value(prefKeys::summaryBatteryIds);
    // Needs the battery list and the overview ids loaded just above. Its result can be ignored
    // because both ways out of this function emit changed().
    recomputeToday();
    m_poller->initializeBatteryStates();
    m_poller->startDataFetching();
    if (shouldJumpToSingleBattery()) {
        scheduleSingleBatteryJump(QStringLiteral(
            "[_loadAllSettingsAndInitialize] Navigating to Detail Page for single battery after loading."));
        co_return;
    }
    // With no battery or several, the jump is armed again, so a later reduction to one battery
    // opens its detail page.
    if (batteryCount() != 1)
        m_hasAutoNavigated = false;
    Q_EMIT changed();
    co_return;
}

void MainScreenState::scheduleSingleBatteryJump(const QString& logLine) {
    // Set before the timer fires, so that a second load in between does not queue a second jump.
    m_hasAutoNavigated = true;
    Q_EMIT changed();
    // After the current frame has been drawn.
    QTimer::singleShot(0, this, [this, logLine] {
        ZLOG(lcDashboard, logLine);
        m_services.navigator.replace(PageRequest::detail(0));
    });
}

// Uses the battery list as it stands in globals and reads no preferences; openDetail() calls it
// when the detail page closes.
void MainScreenState::loadBatteryConfigsAndReevaluate() {
    ZLOG(lcDashboard, QStringLiteral("[_loadBatteryConfigsAndReevaluate] Called."));
    // Polling stops before the states are set up again, and this function leaves it stopped when
    // the jump below is taken: that branch returns before startDataFetching().
    m_poller->stopDataFetching();
    m_poller->initializeBatteryStates();
    if (shouldJumpToSingleBattery()) {
        scheduleSingleBatteryJump(QStringLiteral("[_loadBatteryConfigsAndReevaluate] Navigating to Detail "
                                                 "Page for single battery after re\u2011evaluation."));
        return;
    }
    if (batteryCount() != 1)
        m_hasAutoNavigated = false;
    m_poller->startDataFetching();
    Q_EMIT changed();
}

void MainScreenState::loadStartupSettings() {
    ZLOG(lcDashboard, QStringLiteral("[_loadStartupSettings] Attempting to load setting..."));
    m_openOverviewOnStartup = m_services.prefs.value(prefKeys::openOverviewOnStartup);
    ZLOG(lcDashboard, QStringLiteral("[_loadStartupSettings] Loaded %1: %2")
                          .arg(prefKeys::openOverviewOnStartup.name, boolText(m_openOverviewOnStartup)));
}

void MainScreenState::loadGridVoltage() {
    m_gridVoltage = readGridVoltageText(m_services.prefs);
    Q_EMIT changed();
}

// Called only from the dataChanged handler, so a newly loaded grid voltage or selection of
// batteries reaches the summary with the next dataChanged.
void MainScreenState::recomputeSummary() {
    m_summary =
        telemetry::computeSystemSummary(m_services.globals.batteryConfigs, m_poller->batteryData(),
                                        m_poller->connectedFlags(), m_summaryBatteryIds, m_gridVoltage);
}

bool MainScreenState::recomputeToday() {
    QStringList lines;
    QString bank;
    const insights::InsightBoard* board = m_services.insights;
    // Where this process records, or the board has figures: elsewhere "no readings yet" would
    // be wrong.
    if (board && (m_services.history || !board->all().isEmpty())) {
        const QDate today = m_services.clock.now().toLocalTime().date();
        const auto todayOf = [&](const QString& code) -> std::optional<insights::DaySummary> {
            const insights::BatteryInsight* b = code.isEmpty() ? nullptr : board->find(code);
            // Figures count only if their day is the local date now: after midnight, yesterday's
            // summary on the board is treated as none.
            if (b && b->today && b->today->day == today)
                return b->today;
            return std::nullopt;
        };
        QStringList bankCodes;
        bool anySelected = false;
        for (const StoredBatteryConfig& config : std::as_const(m_services.globals.batteryConfigs)) {
            // One line is added per battery, even without figures, so the index in m_todayLines
            // stays the position that todayLine() is given.
            lines.append(insights::todayLine(todayOf(config.uniqueCode())));
            if (config.id().isEmpty() || !m_summaryBatteryIds.contains(config.id()))
                continue;
            anySelected = true;
            // A chosen battery without figures for today still sets anySelected but adds no code:
            // with two chosen and one reporting, the bank line is asked for that one.
            if (todayOf(config.uniqueCode()))
                bankCodes.append(config.uniqueCode());
        }
        // The overview sums the batteries chosen for it; none chosen, it has no line.
        if (anySelected)
            bank = insights::todayLine(board->bankToday(bankCodes));
    }
    if (lines == m_todayLines && bank == m_bankTodayLine)
        return false;
    m_todayLines = lines;
    m_bankTodayLine = bank;
    return true;
}

QString MainScreenState::todayLine(int position) const {
    return m_todayLines.value(position);
}

int MainScreenState::batteryCount() const {
    return int(m_services.globals.batteryConfigs.size());
}

bool MainScreenState::isFetching() const {
    return m_poller->isFetching();
}

DotStatus MainScreenState::dotStatus(int position) const {
    const bool connected = m_poller->connectedFlags().value(position, false);
    return dotStatusFor(connected, m_poller->lastDataTimes().value(position), m_services.clock.now());
}

BatteryCardContent MainScreenState::cardContent(int position) const {
    const bool connected = m_poller->connectedFlags().value(position, false);
    // position must lie within batteryConfigs, since at() has no fallback; the poller's lists are
    // read with value(), so an entry not there yet counts as not connected and without data.
    BatteryCardContent content = dashboard::buildCardContent(
        m_services.globals.batteryConfigs.at(position), position, m_poller->batteryData().value(position),
        connected, m_poller->lastDataTimes().value(position), m_services.clock.now(), m_gridVoltage);
    // A refusal by the cloud server is a set-up problem, not a battery out of reach: say so.
    if (!connected && m_poller->accessRefusedFlags().value(position, false))
        content.estimate = QStringLiteral("Cloud access not configured");
    const history::DataAge age = history::dataAge(m_poller->lastDataTimes().value(position),
                                                  m_services.clock.now(), m_poller->fetchPeriod());
    content.age = age.text;
    content.stale = age.stale;
    content.today = todayLine(position);
    return content;
}

QString MainScreenState::gridVoltageLabel() const {
    return dashboard::gridVoltageLabel(m_gridVoltage);
}

QStringList MainScreenState::demoCodes() const {
    return m_services.deployment.demoCodeList();
}

void MainScreenState::setFetchPeriod(std::chrono::milliseconds period) {
    m_poller->setFetchPeriod(period);
}

void MainScreenState::setRequestTimeout(std::chrono::milliseconds timeout) {
    m_poller->setRequestTimeout(timeout);
}

QCoro::Task<> MainScreenState::refresh() {
    return m_poller->fetchDataForAllBatteries();
}

QCoro::Task<> MainScreenState::openSettings() {
    QPointer<MainScreenState> self(this);
    const PageRequest request = PageRequest::route(routes::settings);
    co_await m_services.navigator.push(request);
    // The state may be deleted while the settings page is open; the QPointer is then null and the
    // coroutine ends without touching members.
    if (self)
        co_await self->loadAllSettingsAndInitialize();
}

QCoro::Task<> MainScreenState::openDetail(int position) {
    QPointer<MainScreenState> self(this);
    // Built outside the co_await expression: GCC 12 cannot compile string literals there.
    const PageRequest request = PageRequest::detail(position);
    co_await m_services.navigator.push(request);
    if (self)
        self->loadBatteryConfigsAndReevaluate();
}

// On the root route this does nothing, which avoids replacing the dashboard by a copy of itself.
void MainScreenState::goHome() {
    if (m_routeName != QLatin1String("/"))
        m_services.navigator.replace(PageRequest::route(routes::home));
}

void MainScreenState::setSummaryPanelExpanded(bool expanded) {
    m_isSummaryPanelExpanded = expanded;
    Q_EMIT changed();
    ZLOG(lcDashboard,
         QStringLiteral("[onExpansionChanged] Panel expanded state changed to: %1").arg(boolText(expanded)));
}
