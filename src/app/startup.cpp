/*
 * Awaits each service's initialisation in turn, then loads the settings and batteries
 * synchronously, so the caller resumes with both loads done.
 */
#include "app/startup.h"

#include "app/startup_trace.h"
#include "core/app/app_globals.h"
#include "core/app/one_signal_service.h"
#include "core/notifications/notification_service.h"
#include "core/platform/logging.h"

QCoro::Task<> runStartupSequence(NotificationService& notificationService, AppGlobals& globals) {
    co_await notificationService.init();
    app::markStartup("notifications");
    co_await OneSignalService::init();
    // The id may be absent even after init(); the log line then says null.
    const auto id = OneSignalService::pushSubscriptionId();
    ZLOG(lcApp, QStringLiteral("[OneSignal] pushSubscriptionId: %1").arg(id ? *id : QStringLiteral("null")));
    globals.loadGlobalSettings();
    globals.loadBatteryConfigs();
    app::markStartup("configurations");
}
