#include "core/notifications/notification_service.h"

QCoro::Task<> NotificationService::init() {
    co_return;
}

QCoro::Task<Result<void>> NotificationService::checkRules(QList<QJsonObject> figures,
                                                          QJsonArray batteryConfigs) {
    Q_UNUSED(figures);
    Q_UNUSED(batteryConfigs);
    co_return {};
}
