#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// Push notifications are not supported on the desktop: the service only says so.
class OneSignalService {
public:
    static QCoro::Task<> init();
    // The current push subscription id; the desktop has none.
    static std::optional<QString> pushSubscriptionId();
};
