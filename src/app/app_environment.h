#pragma once

#include "core/app/app_services.h"
#include "core/notifications/notification_service.h"
#include "core/platform/clock.h"
#include "core/platform/deployment_settings.h"

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

class AppGlobals;
class AppLifecycle;
class Clock;
class HttpClient;
class MonitorStatus;
class NotificationFacility;
class NotificationService;
class Preferences;
class ReadingHub;
class RuleEvaluation;
namespace insights {
class InsightBoard;
}
namespace history {
class HistoryRecorder;
}

// Owns one of each outside service: the preference store, the deployment settings read from it,
// the clock, the HTTP client, the notification service with the rule evaluation on every
// reading, the history recorder, the process-wide battery list and the lifecycle notifications.
// The window app, the background service, the test fixtures and the benchmarks build it the same
// way, replacing only what they must, and hand screens its services().
class AppEnvironment final {
public:
    struct Options {
        // Empty: the user's own store, with the system-wide deployment fallback.
        QString storePath;
        // Replace the deployment settings read from the store (tests point them at loopback).
        std::optional<DeploymentSettings> deployment;
        std::unique_ptr<Clock> clock; // null: the wall clock
        // null: the rule evaluation on this store and clock, showing through `facility`.
        std::unique_ptr<NotificationService> notifications;
        // null: the desktop's notification service over D-Bus (DesktopNotifications).
        std::unique_ptr<NotificationFacility> facility;
        // The history file. Unset: the user's own file ($XDG_DATA_HOME/Zelvion/history.sqlite)
        // when storePath is empty, no history otherwise (a test's store never reaches the user's
        // data folder). An empty text turns the history off.
        std::optional<QString> historyPath;
        // Whether this process monitors the store from the start (records the history and
        // evaluates the rules); false leaves both to another process until startMonitoring().
        bool monitor = true;
    };

    AppEnvironment();
    explicit AppEnvironment(Options options);
    ~AppEnvironment();
    Q_DISABLE_COPY_MOVE(AppEnvironment)

    AppServices services(Navigator& navigator);

    Preferences& prefs() { return *m_prefs; }
    DeploymentSettings& deployment() { return m_deployment; }
    Clock& clock() { return *m_clock; }
    HttpClient& http() { return *m_http; }
    NotificationService& notifications() { return *m_notifications; }
    NotificationFacility& facility() { return *m_facility; }
    AppGlobals& globals() { return *m_globals; }
    AppLifecycle& lifecycle() { return *m_lifecycle; }
    ReadingHub& readings() { return *m_readings; }
    RuleEvaluation& rules() { return *m_rules; }
    MonitorStatus& monitor() { return *m_monitor; }
    insights::InsightBoard& insights() { return *m_insights; }
    // The recorder keeping every reading, or null when the history is off or another process
    // records it.
    history::HistoryRecorder* history() { return m_history.get(); }
    // The history file the charts read (empty: none), whoever records it.
    const QString& historyPath() const { return m_historyPath; }

    // This process takes over the monitoring: starts the recorder and the rule evaluation.
    void startMonitoring();
    // Another process monitors the store (who: for the panels and the log).
    void leaveMonitoringTo(const QString& who);

private:
    std::unique_ptr<Preferences> m_prefs;
    DeploymentSettings m_deployment;
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<NotificationFacility> m_facility;
    std::unique_ptr<NotificationService> m_notifications;
    std::unique_ptr<AppGlobals> m_globals;
    std::unique_ptr<AppLifecycle> m_lifecycle;
    std::unique_ptr<ReadingHub> m_readings;
    std::unique_ptr<MonitorStatus> m_monitor;
    std::unique_ptr<insights::InsightBoard> m_insights;
    std::unique_ptr<RuleEvaluation> m_rules;
    QString m_historyPath;
    std::unique_ptr<history::HistoryRecorder> m_history;
};
