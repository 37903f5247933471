#include "sim/sim_server.h"

#include "sim/firmware.h"
#include "sim/http_listener.h"
#include "sim/reply_builder.h"

#include <QCryptographicHash>
#include <QTimer>

namespace zsim {

QUrl ModuleInfo::dataUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address.toString());
    if (dataPort != 80)
        url.setPort(dataPort);
    return url;
}

QString ModuleInfo::dnsAddress() const {
    return dataPort == 80 ? address.toString()
                          : QStringLiteral("%1:%2").arg(address.toString()).arg(dataPort);
}

SimServer::SimServer(SimConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)),
      m_clock(m_config.startTime, m_config.speed, m_config.frozenClock) {
    qRegisterMetaType<zsim::RequestRecord>();
    for (const Fault& f : m_config.faults)
        m_faults.add(f);
}

SimServer::~SimServer() {
    stop();
}

tl::expected<void, QString> SimServer::start() {
    stop();
    if (auto valid = m_config.validate(); !valid)
        return valid;

    m_publishedImage = makeFirmwareImage(m_config.publishedFirmwareVersion);
    m_publishedImageHash = QCryptographicHash::hash(m_publishedImage, QCryptographicHash::Sha256);
    m_batteries.clear();
    const QDateTime start = m_clock.now();
    for (int i = 0; i < m_config.batteries; ++i) {
        BatteryProfile profile = BatteryProfile::make(i, SimConfig::batteryCode(i), m_config.seed);
        profile.firmwareVersion = m_config.moduleFirmwareVersion;
        profile.zone = m_config.siteZone;
        profile.publicIp = modulePublicIp(i);
        m_batteries.push_back(std::make_unique<BatteryModel>(profile, start));
    }

    QString error;
    auto open = [this, &error](HttpListener::Handler handler, const QHostAddress& address, quint16 port,
                               qint64 maxBody) -> HttpListener* {
        auto* listener = new HttpListener(std::move(handler), this);
        listener->setMaxBodyBytes(maxBody);
        if (auto listening = listener->listen(address, port); !listening) {
            error = listening.error();
            delete listener;
            return nullptr;
        }
        return listener;
    };
    m_running = true; // so that stop() below cleans up a partial start
    m_cloud = open([this](const HttpRequest& r) { return handleCloud(r); }, m_config.cloudAddress,
                   m_config.cloudPort, 64 * 1024);
    if (m_cloud)
        m_echo = open([this](const HttpRequest& r) { return handleEcho(r); }, m_config.echoAddress,
                      m_config.echoPort, 64 * 1024);
    if (m_echo)
        m_setup = open([this](const HttpRequest& r) { return handleSetup(r); }, m_config.setupAddress,
                       m_config.setupPort, 64 * 1024);
    bool ok = m_setup != nullptr;
    for (int i = 0; ok && i < m_config.batteries; ++i) {
        const QHostAddress address = m_config.moduleAddress(i);
        HttpListener* data = open([this, i](const HttpRequest& r) { return handleModule(i, false, r); },
                                  address, m_config.modulePort, 64 * 1024);
        HttpListener* upgrade =
            data ? open([this, i](const HttpRequest& r) { return handleModule(i, true, r); }, address,
                        m_config.upgradePort, m_config.maxUploadBytes)
                 : nullptr;
        if (data)
            m_moduleData.append(data);
        if (upgrade)
            m_moduleUpgrade.append(upgrade);
        ok = data && upgrade;
    }
    if (!ok) {
        stop();
        return tl::make_unexpected(error);
    }
    return {};
}

void SimServer::stop() {
    if (!m_running)
        return;
    m_running = false;
    QList<HttpListener*> all = m_moduleData + m_moduleUpgrade;
    all << m_cloud << m_echo << m_setup;
    for (HttpListener* l : all)
        delete l;
    m_moduleData.clear();
    m_moduleUpgrade.clear();
    m_cloud = m_echo = m_setup = nullptr;
}

quint16 SimServer::cloudPort() const {
    return m_cloud ? m_cloud->port() : 0;
}

QUrl SimServer::cloudUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_config.cloudAddress.toString());
    url.setPort(cloudPort());
    return url;
}

QUrl SimServer::echoUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_config.echoAddress.toString());
    url.setPort(m_echo ? m_echo->port() : 0);
    url.setPath(QStringLiteral("/"));
    url.setQuery(QStringLiteral("format=json"));
    return url;
}

QUrl SimServer::setupUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_config.setupAddress.toString());
    url.setPort(m_setup ? m_setup->port() : 0);
    return url;
}

QStringList SimServer::batteryCodes() const {
    QStringList codes;
    for (const auto& b : m_batteries)
        codes.append(b->profile().code);
    return codes;
}

std::optional<int> SimServer::batteryIndex(const QString& code) const {
    for (size_t i = 0; i < m_batteries.size(); ++i)
        if (m_batteries[i]->profile().code == code)
            return static_cast<int>(i);
    return std::nullopt;
}

ModuleInfo SimServer::module(int index) const {
    ModuleInfo info;
    if (index < 0 || index >= batteryCount())
        return info;
    info.index = index;
    info.code = m_batteries[static_cast<size_t>(index)]->profile().code;
    info.address = m_config.moduleAddress(index);
    info.dataPort = m_moduleData.value(index) ? m_moduleData.value(index)->port() : 0;
    info.upgradePort = m_moduleUpgrade.value(index) ? m_moduleUpgrade.value(index)->port() : 0;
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
    for (const ModuleInfo& m : modules())
        mods << QStringLiteral("%1 %2 (upgrade %3:%4)")
                    .arg(m.code, m.dataUrl().toString(), m.address.toString())
                    .arg(m.upgradePort);
    parts << QStringLiteral("modules ") + mods.join(QStringLiteral(", "));
    return QStringLiteral("zelvion-sim serving: ") + parts.join(QStringLiteral(" | "));
}

QJsonArray SimServer::batteriesJson() {
    QJsonArray list;
    const QDateTime at = now();
    for (const ModuleInfo& m : modules()) {
        BatteryModel& b = battery(m.index);
        list.append(QJsonObject{
            {QStringLiteral("code"), m.code},
            {QStringLiteral("module"), m.address.toString()},
            {QStringLiteral("modulePort"), m.dataPort},
            {QStringLiteral("upgradePort"), m.upgradePort},
            {QStringLiteral("dns"), m.dnsAddress()},
            {QStringLiteral("capacityAh"), b.profile().capacityAh},
            {QStringLiteral("cellCount"), b.profile().cellCount},
            {QStringLiteral("stateOfCharge"), roundTo(b.stateOfChargeAt(at), 1)},
            {QStringLiteral("firmwareVersion"), b.firmwareVersion()},
            {QStringLiteral("ipAddress"), b.profile().publicIp},
        });
    }
    return list;
}

QJsonObject SimServer::figures(int index) {
    return battery(index).figures(now());
}

QString SimServer::firmwareVersion(int index) const {
    return m_batteries.at(static_cast<size_t>(index))->firmwareVersion();
}

QString SimServer::publishedFile() const {
    return firmwareFileName(m_config.publishedFirmwareVersion);
}

QString SimServer::modulePublicIp(int index) const {
    // The first module shares the app's internet connection (same public address as the echo
    // service reports); the others sit behind other connections.
    return index == 0 ? m_config.echoIp : QStringLiteral("198.51.100.%1").arg(10 + index % 240);
}

QList<RequestRecord> SimServer::requestsTo(ServerKind server, const QString& path) const {
    QList<RequestRecord> out;
    for (const RequestRecord& r : m_log)
        if (r.server == server && (path.isEmpty() || r.path == path))
            out.append(r);
    return out;
}

bool SimServer::tokenOk(const HttpRequest& request) const {
    return request.hasQuery(QStringLiteral("token")) &&
           request.queryValue(QStringLiteral("token")) == m_config.token;
}

void SimServer::record(ServerKind server, const HttpRequest& request, int batteryIndex, const QString& code,
                       const ReplyPlan& plan, const QStringList& faultNames) {
    RequestRecord r;
    r.sequence = ++m_sequence;
    r.server = server;
    r.batteryIndex = batteryIndex;
    r.code = code;
    r.method = request.method;
    r.path = request.path;
    r.query = request.maskedQuery();
    r.time = QDateTime::currentDateTimeUtc();
    r.localAddress = request.localAddress.toString();
    r.localPort = request.localPort;
    r.status = plan.action == ReplyPlan::Action::reply ? plan.reply.status : 0;
    r.delayMs = plan.action == ReplyPlan::Action::reply ? plan.delayMs : 0;
    r.faults = faultNames;
    r.bodyBytes = request.body.size();
    m_log.append(r);
    if (m_log.size() > kMaxLogEntries)
        m_log.remove(0, m_log.size() - kMaxLogEntries);
    QTimer::singleShot(0, this, [this, r] { Q_EMIT requestServed(r); });
}

ReplyPlan SimServer::served(ServerKind server, const HttpRequest& request, int batteryIndex,
                            const QString& code, ReplyPlan plan, const QStringList& faultNames) {
    record(server, request, batteryIndex, code, plan, faultNames);
    return plan;
}

} // namespace zsim
