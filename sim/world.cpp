/*
 * Holds the state that the simulator's servers share and answers their questions about it. build()
 * has to run before a battery or the published image is asked for, since both are empty until
 * then. Energy queries hand the simulated time to the battery models, while the request log is
 * stamped with the wall clock. A server settles its reply first, then passes the plan through
 * served(), which records it, signals it and gives it back.
 */
#include "sim/world.h"

#include "sim/firmware.h"
#include "sim/http_wire.h"

#include <QCryptographicHash>

namespace zsim {

// m_clock and m_echoIp read m_config, not the moved-from parameter, so m_config must stay declared
// before them.
World::World(SimConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)),
      m_clock(m_config.startTime, m_config.speed, m_config.frozenClock), m_echoIp(m_config.echoIp) {
    for (const Fault& f : m_config.faults)
        addFault(f);
}

Fault World::addFault(Fault fault) {
    // The parameter is a copy, so the start time filled in here reaches both the table and the
    // caller.
    if (!fault.since.isValid())
        fault.since = now();
    m_faults.add(fault);
    return fault;
}

World::~World() = default;

void World::build() {
    m_publishedImage = makeFirmwareImage(m_config.publishedFirmwareVersion);
    // Taken from the intact image, so the digest stays the same when otaFile() hands out an
    // altered copy.
    m_publishedImageHash = QCryptographicHash::hash(m_publishedImage, QCryptographicHash::Sha256);
    m_batteries.clear();
    // Read once, so that all batteries start at the same moment even while the clock runs.
    const QDateTime start = m_clock.now();
    for (int i = 0; i < m_config.batteries; ++i) {
        BatteryProfile profile = BatteryProfile::make(i, SimConfig::batteryCode(i), m_config.seed);
        profile.firmwareVersion = m_config.moduleFirmwareVersion;
        profile.cellCount = m_config.cellCount;
        profile.zone = m_config.siteZone;
        profile.publicIp = modulePublicIp(i);
        m_batteries.push_back(std::make_unique<BatteryModel>(profile, start));
    }
}

// The last number stays within 10 to 249: index 1 gives 11, index 239 gives 249, index 240 wraps
// to 10, and from index 241 on the addresses repeat.
QString World::modulePublicIp(int index) const {
    // The first module shares the app's internet connection (same public address as the echo
    // service reports); the others sit behind other connections.
    return index == 0 ? m_config.echoIp : QStringLiteral("198.51.100.%1").arg(10 + index % 240);
}

BatteryModel& World::battery(int index) {
    // at() throws on an index out of range; a negative one becomes a huge size_t and throws as
    // well.
    return *m_batteries.at(static_cast<size_t>(index));
}

const BatteryModel& World::battery(int index) const {
    return *m_batteries.at(static_cast<size_t>(index));
}

QString World::batteryCode(int index) const {
    return battery(index).profile().code;
}

QStringList World::batteryCodes() const {
    QStringList codes;
    for (const auto& b : m_batteries)
        codes.append(b->profile().code);
    return codes;
}

std::optional<int> World::batteryIndex(const QString& code) const {
    for (size_t i = 0; i < m_batteries.size(); ++i)
        if (m_batteries[i]->profile().code == code)
            return static_cast<int>(i);
    return std::nullopt;
}

QMap<QDate, EnergyCounters> World::energyByDay(int index) {
    return battery(index).energyByDay(now());
}

EnergyCounters World::energyTotal(int index) {
    return battery(index).energyTotal(now());
}

QDateTime World::reportedNow() const {
    return m_clock.isFrozen() ? now() : QDateTime::currentDateTimeUtc();
}

ReplyPlan World::served(ServerKind server, const HttpRequest& request, int batteryIndex, const QString& code,
                        ReplyPlan plan, const QStringList& faultNames) {
    RequestRecord r;
    r.server = server;
    r.batteryIndex = batteryIndex;
    r.code = code;
    r.method = request.method;
    r.path = request.path;
    r.query = request.maskedQuery();
    r.time = QDateTime::currentDateTimeUtc();
    r.localAddress = request.localAddress.toString();
    r.localPort = request.localPort;
    // A plan that sends no reply has no status or delay to tell, so both are logged as 0.
    r.status = plan.action == ReplyPlan::Action::reply ? plan.reply.status : 0;
    r.delayMs = plan.action == ReplyPlan::Action::reply ? plan.delayMs : 0;
    r.faults = faultNames;
    r.bodyBytes = request.body.size();
    // r is moved away here, so the signal carries the record as the log returned it.
    const RequestRecord logged = m_log.add(std::move(r));
    Q_EMIT requestServed(logged);
    return plan;
}

void World::saveWifi(const QString& ssid, const QString& password) {
    m_wifi.ssid = ssid;
    m_wifi.password = password;
    ++m_wifi.count;
}

QString World::publishedFile() const {
    return firmwareFileName(m_config.publishedFirmwareVersion);
}

std::optional<QByteArray> World::otaFile(const QString& name) const {
    if (name == publishedFile()) {
        QByteArray image = m_publishedImage;
        // XOR with a non-zero value changes the byte whatever it was (0x00 becomes 0x5A), and the
        // length stays the same. Writing detaches the copy from m_publishedImage.
        if (m_publishedFileCorrupted && !image.isEmpty())
            image[image.size() - 1] = static_cast<char>(image.at(image.size() - 1) ^ 0x5A);
        return image;
    }
    if (name == QLatin1String(kBadMagicFile)) {
        QByteArray image = m_publishedImage;
        image[0] = 'M';
        image[1] = 'Z';
        return image;
    }
    // Rounds down: 1001 bytes leave 500.
    if (name == QLatin1String(kTruncatedFile))
        return m_publishedImage.left(m_publishedImage.size() / 2);
    return std::nullopt;
}

bool World::isPublishedImage(const QByteArray& image) const {
    return QCryptographicHash::hash(image, QCryptographicHash::Sha256) == m_publishedImageHash;
}

} // namespace zsim
