#pragma once

#include <QString>

class AppGlobals;
class AppLifecycle;
class Clock;
class HttpClient;
class MonitorStatus;
class Navigator;
class NotificationService;
class Preferences;
class ReadingHub;
struct DeploymentSettings;
namespace history {
class HistoryRecorder;
}
namespace insights {
class InsightBoard;
}

// The services every screen state reaches the outside world through. Built by
// AppEnvironment::services() for the application, the tests and the benchmarks alike; holding
// references, it is complete by construction.
struct AppServices {
    Preferences& prefs;
    const DeploymentSettings& deployment;
    const Clock& clock;
    HttpClient& http;
    Navigator& navigator;
    NotificationService& notifications;
    AppGlobals& globals;
    AppLifecycle& lifecycle;
    ReadingHub& readings;
    const MonitorStatus& monitor;
    // The history: its recorder where this process records (null elsewhere), and its file,
    // whichever process records it (empty: the history is off).
    history::HistoryRecorder* history = nullptr;
    QString historyPath;
    // What the recorder makes of the days (today's energy, totals, the cells): filled where this
    // process records, empty elsewhere; null only in tests that build services by hand.
    insights::InsightBoard* insights = nullptr;
};
