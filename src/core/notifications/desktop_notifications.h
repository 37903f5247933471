#pragma once

#include "core/notifications/notification_facility.h"

#include <QHash>
#include <QPointer>

// The desktop build's notification facility: the freedesktop notification service on the
// session bus (Qt D-Bus), or, when no such service answers, the fallback handed in (the tray
// icon's balloon). Without either, every show request fails.
class DesktopNotifications final : public NotificationFacility {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopNotifications)
public:
    static const QString kService;

    explicit DesktopNotifications(QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Used when no notification service is on the bus; set before init(). May be null.
    void setFallback(NotificationFacility* fallback);

    QCoro::Task<FacilityKind> init() override;
    FacilityKind kind() const override { return m_kind; }
    QString description() const override { return m_description; }
    QCoro::Task<Result<void>> show(DesktopNotification notification) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    FacilityKind m_kind = FacilityKind::none;
    QString m_description = QStringLiteral("not initialised");
    QPointer<NotificationFacility> m_fallback;
    bool m_bodyMarkup = false;       // the service reads bodies as markup: texts are escaped
    QHash<uint, QString> m_payloads; // the service's id of a shown notification -> its payload
};
