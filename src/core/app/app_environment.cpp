/*
 * Builds the shared services and owns them, taking a ready-made one from the options where given
 * and making the default otherwise. services() lends them out by reference, so its result must not
 * outlive the environment.
 */
#include "core/app/app_environment.h"

#include "core/app/app_globals.h"
#include "core/app/preference_keys.h"
#include "core/notifications/desktop_notifications.h"
#include "core/notifications/notification_service.h"
#include "core/platform/app_lifecycle.h"
#include "core/platform/clock.h"
#include "core/platform/http_client.h"
#include "core/platform/preferences.h"

// Members are initialised in the order the class declares them, not the order written here. The
// preferences must come first, since the deployment, notifications and globals read them.
AppEnvironment::AppEnvironment(Options options)
    : m_prefs(options.storePath.isEmpty() ? std::make_unique<Preferences>()
                                          : std::make_unique<Preferences>(options.storePath)),
      m_deployment(options.deployment ? *options.deployment : DeploymentSettings::load(*m_prefs)),
      m_clock(options.clock ? std::move(options.clock) : std::make_unique<Clock>()),
      m_http(std::make_unique<HttpClient>()),
      m_facility(options.facility ? std::move(options.facility) : std::make_unique<DesktopNotifications>()),
      m_notifications(options.notifications
                          ? std::move(options.notifications)
                          : std::make_unique<NotificationService>(*m_prefs, *m_clock, *m_facility)),
      m_globals(std::make_unique<AppGlobals>(*m_prefs, m_deployment.cloudUrl)),
      m_lifecycle(std::make_unique<AppLifecycle>()) {
    // An explicit path wins, even an empty one, which turns recording off. Without one, only the
    // default store records history.
    const QString historyPath =
        options.historyPath.value_or(options.storePath.isEmpty() ? history::defaultHistoryPath() : QString());
    if (!historyPath.isEmpty()) {
        m_history = std::make_unique<history::HistoryRecorder>(historyPath, *m_readings);
        // Widened before multiplying; 7 days give 604800 seconds.
        m_history->setRawSeconds(qint64(history::rawDaysSetting(*m_prefs)) * 86400);
    }
}

AppEnvironment::~AppEnvironment() = default;

AppServices AppEnvironment::services(Navigator& navigator) {
    return AppServices{*m_prefs,         m_deployment, *m_clock,     *m_http,    navigator,
                       *m_notifications, *m_globals,   *m_lifecycle, *m_readings};
}
