/*
 * Finds out whether this computer is on a module's setup network and posts the home network's
 * credentials to the module. open(), the timer and the change signal of NetworkWatch all lead to
 * detectAp(), which compares the computer's addresses with the setup network and reports a change
 * to the view. sendToEsp32() encodes the fields, posts them and lets wifiSaveOutcome() turn the
 * reply into a dialog and a log line. Once screenClosed() has cleared m_shown nothing sets it
 * again, so a closed state cannot be reopened and a new one is needed.
 */
#include "core/maintenance/wifi_setup_state.h"

#include "core/app/app_globals.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/http_client.h"
#include "core/platform/logging.h"
#include "core/platform/user_prompts.h"

#include <QHostAddress>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QPointer>
#include <QUrl>

namespace maintenance {

namespace {
// Limits the reply of both requests to the module. The content is not used, so a small bound is
// enough.
constexpr qint64 kMaxModuleReplyBytes = 64 * 1024;
} // namespace

SystemNetworkWatch::SystemNetworkWatch(QObject* parent) : NetworkWatch(parent) {
    // instance() stays null until a backend has been loaded, so the load comes first. The
    // reachability value is dropped, because changed() takes no argument and the listener reads
    // the addresses itself.
    if (QNetworkInformation::loadDefaultBackend()) {
        if (QNetworkInformation* info = QNetworkInformation::instance())
            connect(info, &QNetworkInformation::reachabilityChanged, this, &NetworkWatch::changed);
    }
}

QList<QHostAddress> SystemNetworkWatch::addresses() const {
    QList<QHostAddress> result;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        // An interface that is down can still list an address, which would make the computer look
        // connected to a network it has left.
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (!address.isLoopback() && !address.isLinkLocal())
                result.append(address);
        }
    }
    return result;
}

// The prefix ends in a dot so that only the complete third number matches: an address beginning
// with "192.168.40." is not accepted. Loopback and link-local entries are skipped here as well, as
// the list can come from any caller.
bool onSetupNetwork(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& address : addresses)
        if (!address.isLoopback() && !address.isLinkLocal() &&
            address.toString().startsWith(QLatin1String("192.168.4.")))
            return true;
    return false;
}

// Works on UTF-8 bytes, not characters, so one letter can become several escapes: "Café 1" gives
// "Caf%C3%A9+1". A "&", "=" or "+" inside a value is escaped too, otherwise the receiver would
// take it for a separator or a blank.
QByteArray formEncode(const QList<std::pair<QString, QString>>& fields) {
    const auto encode = [](const QString& text) {
        QByteArray out;
        for (const char c : text.toUtf8()) {
            // Where char is signed, byte C3 would be negative and number() would not give its two
            // hex digits.
            const auto byte = static_cast<unsigned char>(c);
            if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_')
                out += c;
            else if (byte == ' ')
                out += '+';
            else
                out += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
        }
        return out;
    };
    QByteArray body;
    for (const auto& [name, value] : fields) {
        // Every pair adds at least "=", so the body is empty only before the first field, even if
        // that field has no name and no value.
        if (!body.isEmpty())
            body += '&';
        body += encode(name) + '=' + encode(value);
    }
    return body;
}

// All failures without a reply share one text for the user; only the log line carries the actual
// error. The test for exactly 200 means that another success code such as 204 also ends in the
// warning.
WifiSaveOutcome wifiSaveOutcome(const Result<HttpReply, HttpFailure>& reply, const QString& ssid) {
    if (!reply)
        return {OutcomeIcon::failure, QStringLiteral("\u26a0\ufe0f  Timeout"),
                QStringLiteral("No reply from 192.168.4.1.\nCheck that you\u2019re still on "
                               "\u201czelvion_setup\u201d and retry."),
                QStringLiteral("[_sendToEsp32] No reply: %1").arg(reply.error().text)};
    if (reply->status == 200)
        return {OutcomeIcon::success, QStringLiteral("\u2705 Credentials saved"),
                QStringLiteral("Your network details were accepted.\nThe module will reboot and try to\njoin "
                               "\u201c%1\u201d.")
                    .arg(ssid),
                QStringLiteral("[_sendToEsp32] The module accepted the credentials.")};
    return {
        OutcomeIcon::warning, QStringLiteral("\u26a0\ufe0f  Error"),
        QStringLiteral("The ESP32 responded with HTTP %1.\nPlease retry. If it persists, reset the module.")
            .arg(reply->status),
        QStringLiteral("[_sendToEsp32] The module answered HTTP %1.").arg(reply->status)};
}

WifiSetupState::WifiSetupState(const AppServices& services, UserPrompts& prompts, NetworkWatch& network,
                               QObject* parent)
    : QObject(parent), m_services(services), m_prompts(prompts), m_network(network) {
    // The timer is only configured here. It starts in open(), so the interval can still be changed
    // before the first tick.
    m_timer.setInterval(kDetectInterval);
    connect(&m_timer, &QTimer::timeout, this, &WifiSetupState::detectAp);
}

WifiSetupState::~WifiSetupState() {
    // Harmless when the screen was closed before: disconnecting a released connection and stopping
    // an idle timer do nothing.
    screenClosed();
}

void WifiSetupState::open() {
    startConnectivityListeners();
    detectAp();
}

void WifiSetupState::startConnectivityListeners() {
    // Holds a single connection, so open() is meant to run once. A second call would overwrite the
    // handle, and screenClosed() could then release only the newer connection.
    m_subscription = connect(&m_network, &NetworkWatch::changed, this, &WifiSetupState::detectAp);
    m_timer.start();
}

void WifiSetupState::firstFrameDrawn() {
    // The returned task is dropped on purpose; a QCoro coroutine runs on without its task object.
    // This call neither reads nor sets localNetworkPoked in the globals, so detectAp() may send
    // its own request as well.
    triggerLocalNetworkPermission();
}

void WifiSetupState::screenClosed() {
    m_shown = false;
    disconnect(m_subscription);
    m_timer.stop();
}

// All trailing slashes are removed because the callers append a path that begins with one; a
// setting ending in "//" loses both.
QString WifiSetupState::moduleAddress() const {
    QString address = m_services.deployment.setupModuleUrl;
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

void WifiSetupState::detectAp() {
    const bool found = onSetupNetwork(m_network.addresses());
    if (!m_shown)
        return;
    // Must be worked out before the two members are overwritten. m_checkingAp is true until the
    // first detection, so that one is reported even if nothing was found; later ones are reported
    // only when the answer flips.
    const bool changedView = m_checkingAp || found != m_onSetupNetwork;
    m_onSetupNetwork = found;
    m_checkingAp = false;
    if (found && !m_services.globals.localNetworkPoked) {
        // Set before the request goes out, so the following ticks on the setup network do not send
        // it again.
        m_services.globals.localNetworkPoked = true;
        triggerLocalNetworkPermission();
    }
    if (changedView)
        Q_EMIT changed();
}

// The address is read before the wait and no member is used after it, so no guard is needed if the
// object is deleted meanwhile.
QCoro::Task<> WifiSetupState::triggerLocalNetworkPermission() {
    Q_EMIT localNetworkPoked();
    // Only asking matters: the system may prompt for local network access; reply and error are ignored.
    co_await m_services.http.get(QUrl(moduleAddress() + QLatin1Char('/')), kPokeTimeout,
                                 kMaxModuleReplyBytes);
}

void WifiSetupState::setSsid(const QString& text) {
    m_ssid = text;
    // Typing can remove the error but not raise it; the check for an empty name is made on
    // sending. changed() is emitted only when an error disappears, not on each keystroke.
    if (!m_ssidError.isEmpty() && !text.trimmed().isEmpty()) {
        m_ssidError.clear();
        Q_EMIT changed();
    }
}

void WifiSetupState::togglePasswordVisibility() {
    m_hidePassword = !m_hidePassword;
    Q_EMIT changed();
}

QCoro::Task<> WifiSetupState::sendToEsp32() {
    if (m_sending)
        co_return;
    // The trimmed name is used for the check, the request and the message. The password is sent
    // exactly as typed, since blanks may belong to it.
    const QString ssid = m_ssid.trimmed();
    if (ssid.isEmpty()) {
        m_ssidError = QStringLiteral("Enter SSID");
        Q_EMIT changed();
        co_return;
    }
    m_ssidError.clear();
    m_sending = true;
    Q_EMIT changed();
    const QUrl url(moduleAddress() + QStringLiteral("/wifi_save"));
    // The password goes to the module only, never to a log line.
    ZLOG(lcMaintenance, QStringLiteral("[_sendToEsp32] Sending the credentials of \u201c%1\u201d to %2")
                            .arg(ssid, url.toString()));
    // The guard and the reference to the prompts are taken before the wait, so the dialog at the
    // end does not depend on a member.
    QPointer<WifiSetupState> guard(this);
    UserPrompts& prompts = m_prompts;
    // Built outside the co_await expression: GCC cannot keep QStringLiteral temporaries across it.
    QByteArray body = formEncode({{QStringLiteral("ssid"), ssid}, {QStringLiteral("password"), m_password}});
    QByteArray contentType = QByteArrayLiteral("application/x-www-form-urlencoded");
    const Result<HttpReply, HttpFailure> reply = co_await m_services.http.post(
        url, std::move(body), std::move(contentType), m_sendTimeout, kMaxModuleReplyBytes);
    // Uses only local values and comes before the guard test, so a reply that arrives after the
    // screen has gone is still logged.
    const WifiSaveOutcome outcome = wifiSaveOutcome(reply, ssid);
    ZLOG(lcMaintenance, outcome.logLine);
    if (!guard || !m_shown)
        co_return;
    // Cleared before the dialog opens; otherwise the state would show as sending until the user
    // had closed the dialog.
    m_sending = false;
    Q_EMIT changed();
    QString dialogText = outcome.title + QLatin1String("\n\n") + outcome.message;
    QString ok = QStringLiteral("OK");
    co_await prompts.inform(outcome.icon, std::move(dialogText), std::move(ok));
}

} // namespace maintenance
