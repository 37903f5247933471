#include "core/detail/battery_detail_page_state.h"

#include "core/app/app_globals.h"
#include "core/app/preference_keys.h"
#include "core/detail/detail_fetch.h"
#include "core/insights/energy_panel_state.h"
#include "core/maintenance/upgrade_page_state.h"
#include "core/platform/clock.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "core/platform/navigator.h"
#include "core/telemetry/reading_hub.h"

#include <QJsonArray>
#include <QTimer>
#include <nlohmann/json.hpp>

namespace {
// The batteries the Energy card's "Whole bank" sums: those chosen for the System Overview (as
// computeSystemSummary picks them, by configuration id), or every configured battery when no
// battery with a code is chosen; each code once, in list order.
QStringList energyBank(const QJsonArray& configs, const QStringList& overviewIds) {
    QStringList chosen;
    QStringList all;
    for (const QJsonValue& entry : configs) {
        const StoredBatteryConfig config(entry);
        const QString& code = config.uniqueCode();
        if (code.isEmpty())
            continue;
        if (!all.contains(code))
            all.append(code);
        if (!config.id().isEmpty() && overviewIds.contains(config.id()) && !chosen.contains(code))
            chosen.append(code);
    }
    return chosen.isEmpty() ? all : chosen;
}
} // namespace

BatteryDetailPageState::BatteryDetailPageState(const AppServices& services, int batteryIndex, QObject* parent)
    : QObject(parent), m_services(services), m_batteryIndex(batteryIndex) {
    if (m_services.historyPath.isEmpty())
        return;
    m_energy = new insights::EnergyPanelState(m_services.historyPath, m_services.clock, m_services.insights,
                                              &m_services.readings, this);
    // The battery or the bank, as the user last chose on any detail page.
    m_energy->setWholeBank(m_services.prefs.value(prefKeys::energyWholeBank));
    connect(m_energy, &insights::EnergyPanelState::wholeBankChosen, this,
            [this](bool wholeBank) { m_services.prefs.setValue(prefKeys::energyWholeBank, wholeBank); });
}

BatteryDetailPageState::~BatteryDetailPageState() {
    stopTimer();
}

void BatteryDetailPageState::start() {
    QTimer::singleShot(m_connectCheckDelay, this, [this] {
        if (!m_hasValidData) {
            m_connectTimedOut = true;
            Q_EMIT changed();
        }
    });
    loadConfigAndStartFetching();
}

bool BatteryDetailPageState::isPolling() const {
    return m_pollTimer && m_pollTimer->isActive();
}

void BatteryDetailPageState::setPollPeriod(std::chrono::milliseconds period) {
    m_pollPeriod = period;
    if (m_pollTimer)
        m_pollTimer->setInterval(period);
}

void BatteryDetailPageState::stopTimer() {
    if (m_pollTimer) {
        m_pollTimer->stop();
        delete m_pollTimer;
    }
}

void BatteryDetailPageState::failLoad() {
    m_isLoadingConfig = false;
    m_hasValidData = false;
    m_isConnected = false;
    Q_EMIT changed();
}

QCoro::Task<> BatteryDetailPageState::loadConfigAndStartFetching() {
    QPointer<BatteryDetailPageState> self(this);
    const QString stored = m_services.prefs.find(prefKeys::batteryConfigs).value_or(QStringLiteral("[]"));
    const Result<nlohmann::json> parsed = parseJson(stored.toUtf8());
    const QJsonValue decoded = parsed ? toQJsonValue(*parsed) : QJsonValue();
    if (!parsed || !decoded.isArray()) {
        const QString error = parsed ? QStringLiteral("the stored value is not a list") : parsed.error();
        ZLOG(lcDetail, QStringLiteral("Error decoding battery_configs: %1").arg(error));
        failLoad();
        co_return;
    }
    const QJsonArray configs = decoded.toArray();
    if (m_batteryIndex < 0 || m_batteryIndex >= configs.size()) {
        ZLOG(lcDetail, QStringLiteral("Error: Battery config index %1 is out of bounds. Total configs: %2")
                           .arg(m_batteryIndex)
                           .arg(configs.size()));
        failLoad();
        co_return;
    }
    // An element that is not an object is an empty configuration: nothing to poll.
    m_batteryConfig = configs.at(m_batteryIndex).toObject();
    m_isLoadingConfig = false;
    // The choice between the battery and the bank stays with the energy state while the page
    // lives: polls leave it alone, a reload after the settings keeps it.
    if (m_energy)
        m_energy->setChoice(m_batteryConfig.value(QLatin1String("uniqueCode")).toString(),
                            energyBank(configs, m_services.prefs.value(prefKeys::summaryBatteryIds)));
    Q_EMIT changed();

    co_await loadGridVoltage();
    if (!self)
        co_return;
    if (m_batteryConfig.isEmpty()) {
        m_hasValidData = false;
        m_isConnected = false;
        Q_EMIT changed();
        co_return;
    }
    stopTimer();
    fetchData();
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(m_pollPeriod);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { fetchData(); });
    m_pollTimer->start();
}

QCoro::Task<> BatteryDetailPageState::loadGridVoltage() {
    m_gridVoltageText = readGridVoltageText(m_services.prefs);
    Q_EMIT changed();
    co_return;
}

namespace {
void logRuleFailure(const QString& error) {
    ZLOG(lcDetail, QStringLiteral("[_fetchData] Notification check error: %1").arg(error));
}
} // namespace

QCoro::Task<> BatteryDetailPageState::fetchData() {
    if (m_batteryConfig.isEmpty())
        co_return;
    QPointer<BatteryDetailPageState> self(this);
    DetailPollContext context{m_services.globals.baseUrl, m_services.deployment.serverToken,
                              m_requestTimeout};
    const DetailPollResult result =
        co_await pollDetailBattery(m_services.http, m_services.clock, m_batteryConfig, context);
    if (!self)
        co_return;
    std::optional<BatteryReading> reading = apply(result);
    if (!reading)
        co_return;
    // The rules run on this reading too: with a single battery this page is the only poller. The
    // hub outlives every page; nothing of this page is touched after the wait.
    ReadingHub& hub = m_services.readings;
    QList<BatteryReading> readings;
    readings.append(std::move(*reading));
    const Result<void> checked = co_await hub.evaluate(std::move(readings));
    if (!checked)
        logRuleFailure(checked.error());
}

std::optional<BatteryReading> BatteryDetailPageState::apply(const DetailPollResult& result) {
    if (result.kind != DetailPollResult::Kind::replied) {
        m_hasValidData = false;
        m_isConnected = false;
        Q_EMIT changed();
        return std::nullopt;
    }
    m_timestampText = result.timestampText;
    m_lastUpdateText = result.lastUpdateText;
    m_localIp = result.localIp;
    if (result.latestFirmwareVersion) {
        m_latestFirmwareVersion = *result.latestFirmwareVersion;
        m_firmwareUpdateAvailable = result.firmwareUpdateAvailable;
    }
    m_sensorData = result.figures;
    m_latestFirmwareFile = result.latestFirmwareFile;
    m_figuresLastUpdate = result.figuresLastUpdate;
    m_hasValidData = result.valid;
    m_isConnected = result.connected;
    m_currentFirmwareVersion = result.currentFirmwareVersion;
    std::optional<BatteryReading> published;
    if (m_hasValidData && !m_sensorData.isEmpty()) {
        // A successful poll is handed on to the history and the outputs.
        BatteryReading reading;
        reading.source = BatteryReading::Source::detail;
        reading.position = m_batteryIndex;
        reading.uniqueCode = m_batteryConfig.value(QLatin1String("uniqueCode")).toString();
        reading.batteryId = m_batteryConfig.value(QLatin1String("batteryId")).toString();
        reading.receivedAt = m_services.clock.now();
        reading.dataTime = result.dataTime;
        reading.figures = m_sensorData;
        m_lastReadingTime = reading.dataTime.value_or(reading.receivedAt);
        m_services.readings.publish({reading});
        published = std::move(reading);
    }
    Q_EMIT changed();
    return published;
}

history::DataAge BatteryDetailPageState::dataAge() const {
    return history::dataAge(m_lastReadingTime, m_services.clock.now(), m_pollPeriod);
}

void BatteryDetailPageState::goHome() {
    // Opened from the dashboard's cards: back to that dashboard, which re-evaluates as the page
    // closes. Replacing the page by a new dashboard would leave the old one polling below it.
    if (m_services.navigator.canPop())
        m_services.navigator.pop();
    else
        m_services.navigator.replace(PageRequest::route(routes::home));
}

QCoro::Task<> BatteryDetailPageState::openSettings() {
    QPointer<BatteryDetailPageState> self(this);
    const PageRequest request = PageRequest::route(routes::settings);
    co_await m_services.navigator.push(request);
    if (!self)
        co_return;
    // The settings may have changed the cloud address and the battery list: read the process-wide
    // settings again. The dashboard below re-evaluates from that list when this page closes, and
    // would otherwise show the batteries as they were before.
    m_services.globals.loadGlobalSettings();
    m_services.globals.loadBatteryConfigs();
    co_await loadConfigAndStartFetching();
}

QCoro::Task<> BatteryDetailPageState::openParameters() {
    const PageRequest request = PageRequest::parameters(m_batteryIndex, m_batteryConfig);
    co_await m_services.navigator.push(request);
}

QCoro::Task<> BatteryDetailPageState::openUpgrade(bool withUniqueCode) {
    maintenance::UpgradeArgs args;
    args.deviceIp = m_localIp;
    args.firmwareVersion = m_latestFirmwareVersion;
    args.firmwareFile = m_latestFirmwareFile;
    const QJsonValue code = m_batteryConfig.value(QLatin1String("uniqueCode"));
    const QString codeText = code.isString() ? code.toString() : QString();
    // The bell fixes the battery. The button leaves it open to change but selects this page's
    // battery first: selecting the first stored battery instead would fetch that battery's
    // addresses into the host field and send this battery's firmware to another module.
    if (withUniqueCode)
        args.uniqueCode = codeText;
    else
        args.preselectedCode = codeText;
    const PageRequest request{routes::upgrade, args.toMap()};
    co_await m_services.navigator.push(request);
}
