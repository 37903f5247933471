/*
 * Starts from a guess based on the application palette and corrects it from the desktop's settings
 * portal over D-Bus. The constructor subscribes to changes and sends one asynchronous read. The
 * reply and later signals both end in applyColorScheme(), which updates m_dark and emits changed()
 * only when the value flips. Without a session bus the palette guess stands.
 */
#include "ui/app/desktop_brightness.h"

#include "ui/app/session_bus_warm_up.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants.
QVariant unwrap(QVariant v) {
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}
} // namespace

DesktopBrightness::DesktopBrightness(QObject* parent) : SystemBrightness(parent) {
    const QPalette p = QGuiApplication::palette();
    // Text lighter than its background means a dark theme: a window lightness of 40 against a text
    // lightness of 230 gives true.
    m_dark = p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();

    // Only a running session bus is asked: without one, connecting would try to launch a bus.
    if (!sessionBusRunning())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the read is sent, so a change made while the reply is under way is not
    // missed.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    // The watcher is a child of this object, so a reply that comes after destruction finds no
    // handler to run.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QVariant> reply = *w;
        if (!reply.isError())
            applyColorScheme(reply.value());
        w->deleteLater();
    });
}

void DesktopBrightness::onSettingChanged(const QString& group, const QString& key,
                                         const QDBusVariant& value) {
    // The signal is shared by other portal settings, so both names must match.
    if (group == kGroup && key == kKey)
        applyColorScheme(value.variant());
}

void DesktopBrightness::applyColorScheme(const QVariant& value) {
    // 0: no preference, 1: prefer dark, 2: prefer light.
    bool ok = false;
    // A value that is not a number, 0 or above 2 keeps the brightness known so far.
    const uint scheme = unwrap(value).toUInt(&ok);
    if (!ok || scheme == 0 || scheme > 2)
        return;
    const bool dark = scheme == 1;
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
}
