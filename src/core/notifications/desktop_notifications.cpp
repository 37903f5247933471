/*
 * Shows alerts through the freedesktop notification service on the session bus, or hands them to a
 * fallback facility when that service does not answer. init() has to run first, because it settles
 * m_kind, by which show() routes a request. A successful Notify reply carries an id, and the
 * payload is kept under that id until the service reports the notification closed. An action
 * arriving in between either asks the service to close it or passes the payload on through
 * activated().
 */
#include "core/notifications/desktop_notifications.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;
const QString kDefaultAction = QStringLiteral("default");
const QString kDismissAction = QStringLiteral("dismiss");

// Sends one call to the notification service and waits for its reply without blocking.
QCoro::Task<QDBusMessage> callService(QDBusMessage message) {
    // After kCallTimeoutMs without an answer the call finishes with an error message, so callers
    // test the reply's type instead of waiting forever.
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs);
    QDBusPendingCallWatcher watcher(call);
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

QDBusMessage serviceCall(const QString& method) {
    return QDBusMessage::createMethodCall(DesktopNotifications::kService, kPath, kInterface, method);
}

} // namespace

const QString DesktopNotifications::kService = QStringLiteral("org.freedesktop.Notifications");

DesktopNotifications::DesktopNotifications(QObject* parent) : NotificationFacility(parent) {}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::setFallback(NotificationFacility* fallback) {
    // Without this an earlier fallback would go on forwarding its activations, and setting the
    // same one twice would forward each activation twice.
    if (m_fallback)
        disconnect(m_fallback, nullptr, this, nullptr);
    // A QPointer does not own the fallback and turns null when that object is destroyed.
    m_fallback = fallback;
    if (fallback)
        connect(fallback, &NotificationFacility::activated, this, &NotificationFacility::activated);
}

QCoro::Task<FacilityKind> DesktopNotifications::init() {
    QPointer<DesktopNotifications> self(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Kept for the description if the service cannot be used, for example "no session bus and no
    // system tray".
    QString why = QStringLiteral("no session bus");
    if (bus.isConnected()) {
        // Asking for the server's name also starts a service the bus can activate.
        const QDBusMessage reply = co_await callService(serviceCall(QStringLiteral("GetServerInformation")));
        // The object may have been destroyed during the wait, so no member may be touched before
        // this check.
        if (!self)
            co_return FacilityKind::none;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QVariantList info = reply.arguments();
            m_kind = FacilityKind::desktopService;
            // Positions 0 and 2 are the server's name and version. value() gives an empty variant
            // past the end, so a short reply yields empty text instead of an invalid access.
            m_description = QStringLiteral("%1 %2 (%3)")
                                .arg(info.value(0).toString(), info.value(2).toString(), kService);
            // A body is markup only where the service says so; elsewhere it is shown as written.
            const QDBusMessage capabilities =
                co_await callService(serviceCall(QStringLiteral("GetCapabilities")));
            if (!self)
                co_return FacilityKind::none;
            m_bodyMarkup =
                capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty() &&
                capabilities.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
            // These string-based connections are resolved at run time: the slot names and argument
            // types must keep matching the D-Bus signals, or the connection fails without a
            // compile error.
            bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
            bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));
            co_return m_kind;
        }
        why = QStringLiteral("no %1 on the session bus").arg(kService);
    }
    // The fallback's kind is taken over as this object's own, which is what makes show() forward
    // to it later.
    if (m_fallback) {
        const FacilityKind fallbackKind = co_await m_fallback->init();
        if (!self)
            co_return FacilityKind::none;
        if (fallbackKind != FacilityKind::none) {
            m_kind = fallbackKind;
            m_description = QStringLiteral("%1; %2").arg(why, m_fallback->description());
            co_return m_kind;
        }
    }
    m_kind = FacilityKind::none;
    m_description = QStringLiteral("%1 and no system tray").arg(why);
    co_return m_kind;
}

QCoro::Task<Result<void>> DesktopNotifications::show(DesktopNotification notification) {
    if (m_kind == FacilityKind::trayBalloon && m_fallback)
        co_return co_await m_fallback->show(std::move(notification));
    if (m_kind != FacilityKind::desktopService)
        co_return failure(QStringLiteral("no notification facility is available (%1)").arg(m_description));

    QPointer<DesktopNotifications> self(this);
    QDBusMessage message = serviceCall(QStringLiteral("Notify"));
    QVariantMap hints;
    // The cast to uchar matters: the service expects this hint as a byte, and a plain int would be
    // sent as another D-Bus type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notification.critical ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.zelvion.BmsMonitor"));
    hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    // Notify takes its arguments by position and exact type, hence the casts. The id 0 replaces no
    // earlier notification, -1 leaves the expiry to the service, and the actions are a flat list
    // of key and label pairs.
    message << QStringLiteral("Zelvion-BMS Monitor") << uint(0) << QStringLiteral("com.zelvion.BmsMonitor")
            << notification.title << (m_bodyMarkup ? notification.body.toHtmlEscaped() : notification.body)
            << QStringList{kDefaultAction, QStringLiteral("Open"), kDismissAction, QStringLiteral("Dismiss")}
            << hints << int(-1);
    const QDBusMessage reply = co_await callService(message);
    if (!self)
        co_return failure(QStringLiteral("the notification facility is gone"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return failure(
            QStringLiteral("the notification service refused the notification: %1")
                .arg(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()));
    // The id is known only from the reply, so the payload cannot be stored earlier.
    m_payloads.insert(reply.arguments().constFirst().toUInt(), notification.payload);
    co_return {};
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    const auto it = m_payloads.constFind(id);
    if (it == m_payloads.constEnd())
        return; // another application's notification
    // A copy, so a receiver of activated() that causes m_payloads to change cannot invalidate it.
    const QString payload = *it;
    if (actionKey == kDismissAction) {
        // The reply is not awaited, and the payload stays until NotificationClosed arrives.
        QDBusConnection::sessionBus().asyncCall(serviceCall(QStringLiteral("CloseNotification")) << id);
        return;
    }
    Q_EMIT activated(payload);
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    // Removing an unknown id does nothing, so closures of other applications' notifications need
    // no check.
    m_payloads.remove(id);
}
