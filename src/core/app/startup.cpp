/*
 * Runs the launch steps one after another: each co_await completes before the next line runs, so
 * the push subscription id is read after OneSignalService::init() and the settings are loaded
 * last.
 */
#include "app/startup.h"

#include "app/app_globals.h"
#include "app/one_signal_service.h"
#include "notifications/notification_service.h"
#include "platform/logging.h"

QCoro::Task<> runStartupSequence(NotificationService& notificationService, AppGlobals& globals) {
    co_await notificationService.init();
    co_await OneSignalService::init();
    const auto id = OneSignalService::pushSubscriptionId();
    ZLOG(lcApp, QStringLiteral("[OneSignal] pushSubscriptionId: %1").arg(id ? *id : QStringLiteral("null")));
    globals._loadGlobalSettings();
    globals._loadBatteryConfigs();
}
