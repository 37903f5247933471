/*
 * Carries the upgrade screen from opening to a finished upload. open() reads the stored battery
 * list, selects a battery and asks the cloud server for its addresses, which then fill the host
 * field. start() takes host and port from the fields, and startUpgrade() downloads the image,
 * looks for a digest and uploads. The coroutines wait on the network, so they test a QPointer
 * after a wait before touching members again, because the object may have been deleted meanwhile.
 * m_shown covers the other case, where the object outlives its screen: the view is then no longer
 * updated and the upload is told to stop.
 */
#include "core/maintenance/upgrade_page_state.h"

#include "core/app/preference_keys.h"
#include "core/maintenance/cloud_lookup.h"
#include "core/maintenance/firmware.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/http_client.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"
#include "core/platform/user_prompts.h"

#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace maintenance {

namespace {
const QString kDeviceIp = QStringLiteral("deviceIp");
const QString kFirmwareVersion = QStringLiteral("firmwareVersion");
const QString kFirmwareFile = QStringLiteral("firmwareFile");
const QString kUniqueCode = QStringLiteral("uniqueCode");
const QString kSha256 = QStringLiteral("firmwareSha256");
const QString kPreselectedCode = QStringLiteral("preselectedCode");

// A missing member and a JSON null both give an empty text. get_ref throws when the value has
// another type, so it is reached for strings only; a number or other value goes through
// jsonTextForLog instead.
QString textMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    return it->is_string() ? QString::fromStdString(it->get_ref<const std::string&>()) : jsonTextForLog(*it);
}
} // namespace

UpgradeArgs UpgradeArgs::fromMap(const QVariantMap& args) {
    // A missing key gives an invalid QVariant, whose toString() is empty, so these three need no
    // check. The optional members below are tested with contains(), which keeps an absent key
    // apart from an empty text.
    UpgradeArgs result{args.value(kDeviceIp).toString(), args.value(kFirmwareVersion).toString(),
                       args.value(kFirmwareFile).toString(), std::nullopt, std::nullopt};
    if (args.contains(kUniqueCode))
        result.uniqueCode = args.value(kUniqueCode).toString();
    if (args.contains(kSha256))
        result.sha256 = args.value(kSha256).toString();
    if (args.contains(kPreselectedCode))
        result.preselectedCode = args.value(kPreselectedCode).toString();
    return result;
}

QVariantMap UpgradeArgs::toMap() const {
    QVariantMap map{
        {kDeviceIp, deviceIp}, {kFirmwareVersion, firmwareVersion}, {kFirmwareFile, firmwareFile}};
    // Only members that hold a value are written. An empty entry for an absent one would come back
    // from fromMap() as a set, empty text, and an empty uniqueCode would then fix the selection.
    if (uniqueCode)
        map.insert(kUniqueCode, *uniqueCode);
    if (sha256)
        map.insert(kSha256, *sha256);
    if (preselectedCode)
        map.insert(kPreselectedCode, *preselectedCode);
    return map;
}

qint64 parseUpgradePort(const QString& text) {
    QString digits = text.trimmed();
    bool negative = false;
    // One sign is taken off before the "0x" test, so "-0x1F" is read as hex 1F and gives -31. A
    // second sign stays in the text and fails the digit check: "+-5" gives the default port.
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
        negative = digits.startsWith(QLatin1Char('-'));
        digits.remove(0, 1);
    }
    const bool hex = digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const QString number = hex ? digits.mid(2) : digits;
    const int base = hex ? 16 : 10;
    // Only ASCII digits pass. Checking them before the conversion means that a failure of
    // toLongLong() further down can only be an overflow. "0x" alone leaves an empty number and
    // "70a" has a letter outside hex, so both give 7000.
    const auto isDigit = [hex](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (hex && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')));
    };
    const bool wellFormed = !number.isEmpty() && std::all_of(number.cbegin(), number.cend(), isDigit);
    if (!wellFormed)
        return UpgradePageState::kDefaultPort;
    bool ok = false;
    const qlonglong value = number.toLongLong(&ok, base);
    // A number too long for 64 bits is still a number the user typed, never a port: it is kept as
    // the largest (or smallest) value, so the upload refuses it like any port out of range.
    if (!ok)
        return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    // The negation cannot overflow, because value holds digits without a sign and so lies between
    // 0 and the largest qint64.
    return negative ? -value : value;
}

// The argument is moved into m_args, which is declared before m_localIp and m_hostField and is
// therefore initialised first. Those two must read m_args, since args has been moved from by then;
// changing the order of the members in the class would break this.
UpgradePageState::UpgradePageState(const AppServices& services, UserPrompts& prompts, UpgradeArgs args,
                                   QObject* parent)
    : QObject(parent), m_services(services), m_prompts(prompts), m_args(std::move(args)),
      m_localIp(m_args.deviceIp), m_hostField(m_args.deviceIp), m_downloadTimeout(kDownloadTimeout) {}

UpgradePageState::~UpgradePageState() = default;

QCoro::Task<> UpgradePageState::open() {
    loadConfigs();
    if (m_selectedCode)
        co_await fetchDeviceIps(*m_selectedCode);
}

void UpgradePageState::screenClosed() {
    m_shown = false;
}

// Rebuilds the choices from the stored JSON array and then settles the selection. No stored text,
// unreadable JSON or a value that is not an array leaves the list empty, and the selection rules
// below still run.
void UpgradePageState::loadConfigs() {
    m_batteryChoices.clear();
    if (const std::optional<QString> stored = m_services.prefs.find(prefKeys::batteryConfigs)) {
        const Result<nlohmann::json> list = parseJson(stored->toUtf8());
        if (list && list->is_array()) {
            for (const nlohmann::json& element : *list) {
                if (!element.is_object()) {
                    m_batteryChoices.clear(); // a decoding error leaves the list empty
                    break;
                }
                m_batteryChoices.append(
                    {textMember(element, "uniqueCode"), textMember(element, "batteryId")});
            }
        }
    }
    const auto listed = [this](const QString& code) {
        return std::any_of(m_batteryChoices.cbegin(), m_batteryChoices.cend(),
                           [&code](const BatteryChoice& c) { return c.uniqueCode == code; });
    };
    // A fixed battery is taken even when the list does not contain it, while a preselected one
    // must be listed. With A and B stored, uniqueCode C selects C, but preselectedCode C falls
    // back to A.
    if (m_args.uniqueCode)
        m_selectedCode = m_args.uniqueCode;
    else if (m_args.preselectedCode && listed(*m_args.preselectedCode))
        m_selectedCode = m_args.preselectedCode;
    else if (!m_batteryChoices.isEmpty())
        m_selectedCode = m_batteryChoices.first().uniqueCode;
    else
        m_selectedCode.reset();
    // Cleared only after list and selection are settled, so a listener of changed() sees all three
    // in agreement.
    m_loadingConfigs = false;
    Q_EMIT changed();
}

QCoro::Task<> UpgradePageState::fetchDeviceIps(QString code) {
    QPointer<UpgradePageState> guard(this);
    const Result<CloudLookup> lookup =
        co_await lookupCloudData(m_services.http, m_services.deployment, code, kAddressTimeout);
    if (!guard)
        co_return;
    // A 200 reply without an object counts as no usable answer. This test also makes the
    // dereference of lookup->object in the last branch valid.
    if (!lookup || (lookup->status == 200 && !lookup->object)) {
        snack(QStringLiteral("Unable to reach server."));
    } else if (lookup->status != 200) {
        snack(QStringLiteral("Server error %1").arg(lookup->status));
    } else {
        const auto take = [this](const QJsonObject& object) {
            if (const std::optional<QString> local = memberText(object, QStringLiteral("local_ip")))
                m_localIp = *local;
            if (const std::optional<QString> publicIp = memberText(object, QStringLiteral("ip_address")))
                m_publicIp = *publicIp;
        };
        // The top level is read first and the "sensor" object second, so a sensor value replaces a
        // top-level one of the same name. A field found in only one of the two places is still
        // picked up.
        take(*lookup->object);
        if (const QJsonValue sensor = lookup->object->value(QStringLiteral("sensor")); sensor.isObject())
            take(sensor.toObject());
        if (m_localIp.isEmpty() && m_publicIp.isEmpty())
            snack(QStringLiteral("Device replied\u2014but no IP fields found."));
    }
    // This runs after a failed lookup too, and the host field is then set from the addresses
    // already known.
    if (m_shown) {
        setHostFromMode();
        Q_EMIT changed();
    }
}

// The mode only sets the order of preference. In remote mode with an empty public address the
// local one is returned, and the opener's address is used when both are empty.
QString UpgradePageState::pickIp(UpgradeMode mode) const {
    const QString& first = mode == UpgradeMode::remote ? m_publicIp : m_localIp;
    const QString& second = mode == UpgradeMode::remote ? m_localIp : m_publicIp;
    if (!first.isEmpty())
        return first;
    if (!second.isEmpty())
        return second;
    return m_args.deviceIp;
}

// Emits its own signal because setHostField(), which takes the text from the view, emits nothing;
// only changes made here have to be copied back to the view.
void UpgradePageState::setHostFromMode() {
    m_hostField = pickIp(m_mode);
    Q_EMIT hostFieldChanged();
}

void UpgradePageState::chooseMode(UpgradeMode mode) {
    // Must be set before setHostFromMode(), which reads m_mode to pick the address.
    m_mode = mode;
    Q_EMIT changed();
    setHostFromMode();
}

QCoro::Task<> UpgradePageState::chooseBattery(QString code) {
    m_selectedCode = code;
    Q_EMIT changed();
    co_await fetchDeviceIps(code);
}

// Host and port are read once and passed on by value, so editing the fields during an upgrade does
// not redirect it.
QCoro::Task<> UpgradePageState::start() {
    const QString host = m_hostField.trimmed();
    const qint64 port = parseUpgradePort(m_portField);
    if (host.isEmpty()) {
        snack(QStringLiteral("Enter a valid host/IP"));
        co_return;
    }
    co_await startUpgrade(host, port);
}

void UpgradePageState::snack(const QString& text) {
    m_prompts.showMessage(text, kMessageDuration, MessageTone::plain);
}

// The opener's digest is used without any request. Otherwise the manifest's digest is used only if
// its bin equals the chosen file, since the digest of another image could not match this one. A
// failed fetch and a different file both give nullopt. The file name is a local copy, so nothing
// after the wait reads a member.
QCoro::Task<std::optional<QString>> UpgradePageState::publishedDigest() {
    if (m_args.sha256)
        co_return m_args.sha256;
    // Opened with the battery's own file (detail screen): the manifest's digest counts when it
    // describes that same file.
    const QString file = m_args.firmwareFile;
    const Result<FirmwareManifest, ManifestFailure> manifest =
        co_await fetchManifest(m_services.http, m_services.deployment.cloudUrl);
    if (manifest && manifest->bin == file)
        co_return manifest->sha256;
    co_return std::nullopt;
}

QCoro::Task<> UpgradePageState::startUpgrade(QString host, qint64 port) {
    if (m_upgrading)
        co_return;
    if (!m_selectedCode) {
        snack(QStringLiteral("Select a battery first"));
        co_return;
    }
    // Set before the first wait, so a second start() that arrives during the download or upload
    // returns at the check above.
    m_upgrading = true;
    m_progress = 0;
    m_statusText = QStringLiteral("Downloading\u2026");
    Q_EMIT changed();

    QPointer<UpgradePageState> guard(this);
    UserPrompts& prompts = m_prompts;
    const auto show = [&prompts](const QString& text) {
        prompts.showMessage(text, kMessageDuration, MessageTone::plain);
    };
    const Result<HttpReply, HttpFailure> download = co_await downloadFirmwareFile(
        m_services.http, m_services.deployment.cloudUrl, m_args.firmwareFile, m_downloadTimeout);
    if (!guard)
        co_return;
    if (!download) {
        show(download.error().kind == HttpError::tooLarge
                 ? tooLargeMessage()
                 : QStringLiteral("Error: ") + download.error().text);
    } else if (download->status != 200) {
        show(QStringLiteral("Download failed"));
    } else {
        // Looked up only once the image has arrived. It may wait for the manifest, hence the
        // second guard test before members are used again.
        const std::optional<QString> digest = co_await publishedDigest();
        if (!guard)
            co_return;
        // Called while the upload is running, when the object may be gone or its screen closed.
        // Returning false asks the upload to stop; the guard is tested first because m_shown is a
        // member.
        const UploadProgress progress = [guard](double percent) {
            if (!guard || !guard->m_shown)
                return false;
            guard->m_progress = percent;
            Q_EMIT guard->changed();
            return true;
        };
        const UploadOutcome outcome =
            co_await uploadFirmware(host, port, download->body, digest, progress, m_uploadLimits);
        if (!guard)
            co_return;
        ZLOG(lcMaintenance,
             QStringLiteral("[_startUpgrade] %1:%2 -> %3")
                 .arg(host)
                 .arg(port)
                 .arg(outcome.message.isEmpty() ? QStringLiteral("stopped") : outcome.message));
        // A stopped upload gets a log line but no message to the user.
        if (outcome.kind != UploadOutcome::Kind::stopped)
            show(outcome.message);
    }
    // After the screen has closed m_upgrading stays set and the view is not told. upgradeFinished
    // is emitted in both cases, so a listener learns of the end as long as this object exists.
    if (m_shown) {
        m_upgrading = false;
        Q_EMIT changed();
    }
    Q_EMIT upgradeFinished();
}

} // namespace maintenance
