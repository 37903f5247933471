/*
 * Builds the services in the order they depend on each other and switches the monitoring on or
 * off. The store comes first, because the deployment settings, the notifications and the globals
 * are made from it; the rule evaluation comes after the hub, the notifications and the globals it
 * works on. Reordering the members in the class would change this order, whatever the initialiser
 * list says.
 */
#include "app/app_environment.h"

#include "core/app/app_globals.h"
#include "core/app/monitor_status.h"
#include "core/app/preference_keys.h"
#include "core/history/history_recorder.h"
#include "core/insights/insight_board.h"
#include "core/notifications/desktop_notifications.h"
#include "core/notifications/notification_service.h"
#include "core/notifications/rule_evaluation.h"
#include "core/platform/app_lifecycle.h"
#include "core/platform/clock.h"
#include "core/platform/http_client.h"
#include "core/platform/preferences.h"
#include "core/telemetry/reading_hub.h"

AppEnvironment::AppEnvironment() : AppEnvironment(Options{}) {}

// A replacement is moved out of options, and what is null or unset is built here. A notification
// service passed in is used as it is: the clock and facility chosen here are not handed to it.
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
      m_lifecycle(std::make_unique<AppLifecycle>()), m_readings(std::make_unique<ReadingHub>()),
      m_monitor(std::make_unique<MonitorStatus>()), m_insights(std::make_unique<insights::InsightBoard>()),
      m_rules(std::make_unique<RuleEvaluation>(*m_readings, *m_notifications, *m_globals)),
      m_historyPath(options.historyPath.value_or(options.storePath.isEmpty() ? history::defaultHistoryPath()
                                                                             : QString())) {
    m_notifications->setInsightBoard(m_insights.get());
    if (options.monitor)
        startMonitoring();
    else
        leaveMonitoringTo(QStringLiteral("another process"));
}

AppEnvironment::~AppEnvironment() {
    // The recorder and the evaluation let go of the hub before it goes.
    m_history.reset();
    m_rules.reset();
}

void AppEnvironment::startMonitoring() {
    // A second call keeps the recorder that is already running. With an empty path none is made,
    // but the rules are still evaluated.
    if (!m_historyPath.isEmpty() && !m_history) {
        m_history = std::make_unique<history::HistoryRecorder>(m_historyPath, *m_readings);
        // The cast comes before the multiplication, so the seconds are computed in 64 bits: 7 days
        // give 604800.
        m_history->setRawSeconds(qint64(history::rawDaysSetting(*m_prefs)) * 86400);
        m_history->setInsightBoard(m_insights.get());
    }
    m_rules->setEvaluating(true);
    m_monitor->setHere();
}

// Leaves m_history alone, so history() stays null when this is called before any
// startMonitoring().
void AppEnvironment::leaveMonitoringTo(const QString& who) {
    m_rules->setEvaluating(false);
    m_monitor->setElsewhere(who);
}

AppServices AppEnvironment::services(Navigator& navigator) {
    // The recorder pointer is read at the time of the call: it is null until startMonitoring() has
    // made one.
    return AppServices{*m_prefs,         m_deployment,  *m_clock,        *m_http,     navigator,
                       *m_notifications, *m_globals,    *m_lifecycle,    *m_readings, *m_monitor,
                       m_history.get(),  m_historyPath, m_insights.get()};
}
