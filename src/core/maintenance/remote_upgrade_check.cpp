/*
 * Judges whether a module can be upgraded from afar by comparing two addresses: the public one of
 * this side, from an echo service, and the one the cloud record holds for the module.
 * checkNatStatus() runs fetchPublicIP(), looks up the battery's record and sets m_natResult;
 * changed() announces the steps. Both coroutines keep a flag against a second run and test a
 * QPointer after each wait, since the object may be gone by then.
 */
#include "core/maintenance/remote_upgrade_check.h"

#include "core/maintenance/cloud_lookup.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/http_client.h"
#include "core/platform/logging.h"
#include "core/telemetry/protocol.h"

#include <QHostAddress>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

namespace maintenance {

namespace {
constexpr qint64 kMaxEchoReplyBytes = 64 * 1024;

// Asks for JSON whatever format the configured address names: a query of "format=text&v=6" becomes
// "v=6&format=json".
QUrl echoUrl(const QString& address) {
    QUrl url(address);
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("format"));
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    url.setQuery(query);
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url;
}
} // namespace

const QString RemoteUpgradeCheck::kPossible =
    QStringLiteral("\u2705 Congratulations \u2013 remote firmware upgrade is possible.");
const QString RemoteUpgradeCheck::kBehindNat =
    QStringLiteral("\u26a0\ufe0f Your module is behind NAT. Upgrades only work on the same LAN.");
const QString RemoteUpgradeCheck::kUnverified = QStringLiteral(
    "Could not verify module IP. Ensure the module reported data and you\u2019re on the same network.");

// m_ownPublicIp also carries texts such as "Error 503" or "Unavailable"; these parse as a null
// address and give an empty string here.
QString RemoteUpgradeCheck::ownPublicAddress() const {
    const QHostAddress address(m_ownPublicIp);
    if (address.isNull())
        return {};
    // IPv4 in its usual dotted form only: QHostAddress also reads shorthands such as "1" or "127.1".
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() != m_ownPublicIp)
        return {};
    return m_ownPublicIp;
}

RemoteUpgradeCheck::RemoteUpgradeCheck(HttpClient& http, const DeploymentSettings& deployment,
                                       QObject* parent)
    : QObject(parent), m_http(http), m_deployment(deployment) {}

QCoro::Task<> RemoteUpgradeCheck::fetchPublicIP() {
    ZLOG(lcSettings, QStringLiteral("SettingsPage _fetchPublicIP called."));
    if (m_fetchingPublicIp) {
        ZLOG(lcSettings, QStringLiteral("SettingsPage _fetchPublicIP: Already fetching, returning."));
        co_return;
    }
    // Raised before the first co_await, so a call arriving while the request runs takes the early
    // return above.
    m_fetchingPublicIp = true;
    Q_EMIT changed();
    QPointer<RemoteUpgradeCheck> guard(this);
    const Result<HttpReply, HttpFailure> reply =
        co_await m_http.get(echoUrl(m_deployment.ipEchoUrl), kEchoTimeout, kMaxEchoReplyBytes);
    if (!guard)
        co_return;
    // Collects request and decoding failures for one shared log line and an "Error: " text. A
    // status other than 200 bypasses it and gives, say, "Error 503".
    QString error;
    if (!reply) {
        error = reply.error().text;
    } else {
        const Result<QString> text = telemetry::decodeReplyText(reply->body, reply->contentType);
        // A body that cannot be decoded is logged as Latin-1, which has a character for any byte,
        // cut to 200 bytes.
        ZLOG(lcSettings, QStringLiteral("SettingsPage _fetchPublicIP response. Status: %1, Body: %2")
                             .arg(reply->status)
                             .arg(text ? *text : QString::fromLatin1(reply->body.left(200))));
        if (reply->status != 200) {
            m_ownPublicIp = QStringLiteral("Error %1").arg(reply->status);
        } else {
            const Result<telemetry::DecodedReply> decoded =
                telemetry::decodeReply(reply->body, reply->contentType, false);
            if (!decoded)
                error = decoded.error();
            else if (!decoded->value.isObject())
                error = QStringLiteral("the echo service's reply is not a JSON object");
            else if (const QJsonValue ip = decoded->value.toObject().value(QStringLiteral("ip"));
                     ip.isUndefined() || ip.isNull())
                m_ownPublicIp = QStringLiteral("Unavailable");
            else if (!ip.isString())
                error = QStringLiteral("the echo service's `ip` is not text");
            else
                m_ownPublicIp = ip.toString();
        }
    }
    if (!error.isEmpty()) {
        ZLOG(lcSettings, QStringLiteral("SettingsPage _fetchPublicIP error: %1").arg(error));
        m_ownPublicIp = QStringLiteral("Error: ") + error;
    }
    if (m_shown) {
        ZLOG(lcSettings, QStringLiteral("SettingsPage _fetchPublicIP: redrawing with %1").arg(m_ownPublicIp));
        m_fetchingPublicIp = false;
        Q_EMIT changed();
    }
}

// The list and the id are taken by value: the coroutine is suspended during its requests, and
// `chosen` points into its own copy of the list.
QCoro::Task<> RemoteUpgradeCheck::checkNatStatus(QList<BatteryConfig> configs,
                                                 std::optional<QString> homeBatteryId) {
    if (m_checkingNat || !homeBatteryId)
        co_return;
    m_checkingNat = true;
    m_natResult.clear();
    Q_EMIT changed();
    QPointer<RemoteUpgradeCheck> guard(this);
    co_await fetchPublicIP();
    if (!guard)
        co_return;
    // An address left from an earlier check must not decide this one when the lookup brings none.
    m_moduleIp.clear();
    // Falls back to the first battery when no id matches. Without batteries, or with a blank code,
    // no lookup is made.
    const BatteryConfig* chosen = configs.isEmpty() ? nullptr : &configs.first();
    for (const BatteryConfig& config : configs)
        if (config.id == *homeBatteryId)
            chosen = &config;
    if (chosen && !chosen->uniqueCode.trimmed().isEmpty()) {
        const Result<CloudLookup> lookup =
            co_await lookupCloudData(m_http, m_deployment, chosen->uniqueCode, kCloudTimeout);
        if (!guard)
            co_return;
        if (lookup && lookup->status == 200 && lookup->object) {
            // The address is sought at the top level of the record, then inside `sensor`. A
            // missing `sensor` reads as an empty object, so the second try simply finds nothing.
            std::optional<QString> ip = memberText(*lookup->object, QStringLiteral("ip_address"));
            if (!ip)
                ip = memberText(lookup->object->value(QStringLiteral("sensor")).toObject(),
                                QStringLiteral("ip_address"));
            if (ip)
                m_moduleIp = *ip;
        }
    }
    // The addresses are compared as text. Without the emptiness test two unknown addresses would
    // count as equal and report kPossible.
    if (!m_ownPublicIp.isEmpty() && m_ownPublicIp == m_moduleIp)
        m_natResult = kPossible;
    else if (!m_ownPublicIp.isEmpty() && !m_moduleIp.isEmpty())
        m_natResult = kBehindNat;
    else
        m_natResult = kUnverified;
    if (m_shown) {
        m_checkingNat = false;
        Q_EMIT changed();
    }
}

} // namespace maintenance
