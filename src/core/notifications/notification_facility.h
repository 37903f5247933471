#pragma once

#include "core/platform/result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

// Which way a notification reaches the user.
enum class FacilityKind {
    none,           // neither a notification service nor a system tray: nothing can be shown
    desktopService, // the desktop's notification service (org.freedesktop.Notifications)
    trayBalloon,    // a message balloon of the application's tray icon
};

// One notification as the rule evaluation hands it over.
struct DesktopNotification {
    int id = 0;
    QString title;
    QString body;
    bool critical = false; // urgency: critical for a falling value, normal for a rising one
    QString payload;       // handed back through activated() when the user clicks it
};

// The platform's local notification facility: initialised once, then asked to show
// notifications; tells when the user clicked one.
class NotificationFacility : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationFacility)
public:
    using QObject::QObject;
    ~NotificationFacility() override = default;

    // Finds what the desktop offers; the result is also kind() from then on.
    virtual QCoro::Task<FacilityKind> init() = 0;
    virtual FacilityKind kind() const = 0;
    // A human-readable name of what init() found, for the start-up log line.
    virtual QString description() const = 0;
    // Completes once the notification is accepted; fails with the reason otherwise.
    virtual QCoro::Task<Result<void>> show(DesktopNotification notification) = 0;

Q_SIGNALS:
    // The user clicked a shown notification (not its "Dismiss" action).
    void activated(const QString& payload);
};
