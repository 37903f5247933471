/*
 * Ties the shared world and its services into one object that starts and stops as a unit. The
 * cloud, control, echo and setup services live as long as the object and are only opened and
 * closed, while the module ports are created by each start and destroyed by each stop. The
 * remaining methods mostly pass the call to the world or its clock, log and faults. Battery
 * indexes are passed on unchecked except in module(), so callers must keep them below
 * batteryCount().
 */
#include "sim/sim_server.h"

#include "sim/battery_model.h"
#include "sim/cloud_server.h"
#include "sim/control_api.h"
#include "sim/echo_service.h"
#include "sim/module_data_port.h"
#include "sim/module_upgrade_port.h"
#include "sim/setup_module.h"
#include "sim/sim_clock.h"

namespace zsim {

namespace {
// Sets no path, so the URL ends at the port without a slash.
QUrl httpUrl(const QHostAddress& address, quint16 port) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address.toString());
    url.setPort(port);
    return url;
}
} // namespace

// Members are initialised in the order the header declares them, which this list relies on: the
// services take references to *m_world, and the cloud also one to *m_control. The lambda reads the
// port vectors, which are declared later, so it may be called only once construction is over.
// Calling modules() on demand gives the control API the ports as they are at that moment.
SimServer::SimServer(SimConfig config, QObject* parent)
    : QObject(parent), m_world(std::make_unique<World>(std::move(config))),
      m_control(std::make_unique<ControlApi>(*m_world, [this] { return modules(); })),
      m_cloud(std::make_unique<CloudServer>(*m_world, *m_control)),
      m_echo(std::make_unique<EchoService>(*m_world)), m_setup(std::make_unique<SetupModule>(*m_world)) {
    // A queued connection stores a copy of its arguments, which requires the record type to be
    // known to the meta-type system.
    qRegisterMetaType<zsim::RequestRecord>();
    connect(m_world.get(), &World::requestServed, this, &SimServer::requestServed, Qt::QueuedConnection);
    connect(m_setup.get(), &SetupModule::wifiCredentialsSaved, this, &SimServer::wifiCredentialsSaved,
            Qt::QueuedConnection);
}

// Closes the listeners while every member still exists, instead of leaving that to member
// destruction.
SimServer::~SimServer() {
    stop();
}

// Calling this on a running simulator restarts it. The old listeners are closed before the
// configuration is validated, so an invalid configuration leaves the simulator stopped.
tl::expected<void, QString> SimServer::start() {
    stop();
    if (auto valid = config().validate(); !valid)
        return valid;
    m_world->build();
    m_running = true; // so that stop() below cleans up a partial start
    auto opened = openListeners();
    // The error is already held in `opened`, so it survives the cleanup and still reaches the
    // caller.
    if (!opened)
        stop();
    return opened;
}

// Returns at the first listener that fails and leaves the earlier ones open; start() then closes
// them through stop().
tl::expected<void, QString> SimServer::openListeners() {
    if (auto r = m_cloud->listen(); !r)
        return r;
    if (auto r = m_echo->listen(); !r)
        return r;
    if (auto r = m_setup->listen(); !r)
        return r;
    for (int i = 0; i < m_world->batteryCount(); ++i) {
        // The port is stored before it listens, so one that fails is still owned by the vector and
        // removed by stop(). Ports are added in battery order, which lets module() use the battery
        // index as the position.
        auto& data = m_moduleData.emplace_back(std::make_unique<ModuleDataPort>(*m_world, i));
        if (auto r = data->listen(); !r)
            return r;
        auto& upgrade = m_moduleUpgrade.emplace_back(std::make_unique<ModuleUpgradePort>(*m_world, i));
        // Connected before listening, so no upload can arrive unheard. The connection ends with
        // the port object, so a restart does not leave duplicates.
        connect(upgrade.get(), &ModuleUpgradePort::firmwareUploaded, this, &SimServer::firmwareUploaded,
                Qt::QueuedConnection);
        if (auto r = upgrade->listen(); !r)
            return r;
    }
    return {};
}

// Does nothing unless running, so repeated calls are harmless. After a partial start it also
// closes services that never got to listen.
void SimServer::stop() {
    if (!m_running)
        return;
    // Cleared first, so a nested call made during the cleanup returns at once.
    m_running = false;
    m_moduleData.clear();
    m_moduleUpgrade.clear();
    m_cloud->close();
    m_echo->close();
    m_setup->close();
}

const SimConfig& SimServer::config() const {
    return m_world->config();
}

quint16 SimServer::cloudPort() const {
    return m_cloud->port();
}

QUrl SimServer::cloudUrl() const {
    return httpUrl(config().cloudAddress, cloudPort());
}

// The explicit "/" keeps a path between the port and the query; without it the URL would read
// host:port?format=json.
QUrl SimServer::echoUrl() const {
    QUrl url = httpUrl(config().echoAddress, m_echo->port());
    url.setPath(QStringLiteral("/"));
    url.setQuery(QStringLiteral("format=json"));
    return url;
}

QUrl SimServer::setupUrl() const {
    return httpUrl(config().setupAddress, m_setup->port());
}

QString SimServer::token() const {
    return config().token;
}

int SimServer::batteryCount() const {
    return m_world->batteryCount();
}

QStringList SimServer::batteryCodes() const {
    return m_world->batteryCodes();
}

std::optional<int> SimServer::batteryIndex(const QString& code) const {
    return m_world->batteryIndex(code);
}

// An index out of range yields a default ModuleInfo, not an error.
ModuleInfo SimServer::module(int index) const {
    ModuleInfo info;
    if (index < 0 || index >= batteryCount())
        return info;
    const auto i = static_cast<size_t>(index);
    info.index = index;
    info.code = m_world->batteryCode(index);
    info.address = config().moduleAddress(index);
    // The vectors are empty before a start and after a stop, and shorter than the battery count
    // while listeners are being opened. Port 0 then stands for "not listening".
    info.dataPort = i < m_moduleData.size() ? m_moduleData[i]->port() : 0;
    info.upgradePort = i < m_moduleUpgrade.size() ? m_moduleUpgrade[i]->port() : 0;
    return info;
}

QList<ModuleInfo> SimServer::modules() const {
    QList<ModuleInfo> out;
    for (int i = 0; i < batteryCount(); ++i)
        out.append(module(i));
    return out;
}

QString SimServer::addressSummary() const {
    QStringList parts;
    parts << QStringLiteral("cloud %1").arg(cloudUrl().toString());
    parts << QStringLiteral("echo %1").arg(echoUrl().toString());
    parts << QStringLiteral("setup %1").arg(setupUrl().toString());
    QStringList mods;
    // The three strings are filled in by one arg() call, so a percent sign in one of them is not
    // taken for a marker of another. The numeric port needs the second call, which fills %4.
    for (const ModuleInfo& m : modules())
        mods << QStringLiteral("%1 %2 (upgrade %3:%4)")
                    .arg(m.code, m.dataUrl().toString(), m.address.toString())
                    .arg(m.upgradePort);
    parts << QStringLiteral("modules ") + mods.join(QStringLiteral(", "));
    return QStringLiteral("zelvion-sim serving: ") + parts.join(QStringLiteral(" | "));
}

QJsonArray SimServer::batteriesJson() {
    return m_control->batteriesJson();
}

QDateTime SimServer::now() const {
    return m_world->now();
}

QDateTime SimServer::reportedNow() const {
    return m_world->reportedNow();
}

void SimServer::setClockTime(const QDateTime& at) {
    m_world->clock().setTime(at);
}

void SimServer::advanceClock(qint64 milliseconds) {
    m_world->clock().advance(milliseconds);
}

void SimServer::setClockFrozen(bool frozen) {
    m_world->clock().setFrozen(frozen);
}

void SimServer::setSpeed(double speed) {
    m_world->clock().setSpeed(speed);
}

SimClock& SimServer::clock() {
    return m_world->clock();
}

BatteryModel& SimServer::battery(int index) {
    return m_world->battery(index);
}

// Uses the simulated time, not reportedNow(), because the battery state follows the simulated
// clock.
QJsonObject SimServer::figures(int index) {
    return battery(index).figures(now());
}

QJsonObject SimServer::cloudDataPayload(int index) {
    return m_cloud->dataPayload(index);
}

QMap<QDate, EnergyCounters> SimServer::energyByDay(int index) {
    return m_world->energyByDay(index);
}

EnergyCounters SimServer::energyTotal(int index) {
    return m_world->energyTotal(index);
}

// Asks the world directly because this method is const and battery() is not.
QString SimServer::firmwareVersion(int index) const {
    return m_world->battery(index).firmwareVersion();
}

QString SimServer::publishedVersion() const {
    return m_world->publishedVersion();
}

QString SimServer::publishedFile() const {
    return m_world->publishedFile();
}

const QByteArray& SimServer::publishedImage() const {
    return m_world->publishedImage();
}

QString SimServer::publishedSha256() const {
    return m_world->publishedSha256();
}

void SimServer::setPublishedFileCorrupted(bool corrupted) {
    m_world->setPublishedFileCorrupted(corrupted);
}

void SimServer::setEchoIp(const QString& ip) {
    m_world->setEchoIp(ip);
}

void SimServer::addFault(const Fault& fault) {
    m_world->addFault(fault);
}

int SimServer::clearFaults(const std::optional<Endpoint>& endpoint, const QString& code) {
    return m_world->faults().clear(endpoint, code);
}

const QList<Fault>& SimServer::faults() const {
    return m_world->faults().faults();
}

// Returns a reference, not a copy, so its contents may change with later requests or
// clearRequestLog(). Copy the list to keep a snapshot; requestsTo() already returns its own.
const QList<RequestRecord>& SimServer::requestLog() const {
    return m_world->log().records();
}

QList<RequestRecord> SimServer::requestsTo(ServerKind server, const QString& path) const {
    return m_world->log().servedBy(server, path);
}

void SimServer::clearRequestLog() {
    m_world->log().clear();
}

WifiCredentials SimServer::lastWifiCredentials() const {
    return m_world->wifi();
}

QList<qint64> SimServer::deletedRuleIds() const {
    return m_world->deletedRuleIds();
}

} // namespace zsim
