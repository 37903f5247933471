/*
 * Completes at once after a log line and reports no subscription id, keeping no state.
 */
#include "core/app/one_signal_service.h"

#include "core/platform/logging.h"

QCoro::Task<> OneSignalService::init() {
    ZLOG(lcApp, QStringLiteral("⚠️ OneSignalService.init() skipped: unsupported platform"));
    co_return;
}

std::optional<QString> OneSignalService::pushSubscriptionId() {
    return std::nullopt;
}
