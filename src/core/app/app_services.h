#pragma once

class AppGlobals;
class AppLifecycle;
class Clock;
class HttpClient;
class Navigator;
class NotificationService;
class Preferences;
class ThemeProvider;
struct DeploymentSettings;

// The services the composition root builds once and hands to every screen.
struct AppServices {
    Preferences* prefs = nullptr;
    const DeploymentSettings* deployment = nullptr;
    Clock* clock = nullptr;
    HttpClient* http = nullptr;
    Navigator* navigator = nullptr;
    NotificationService* notifications = nullptr;
    AppGlobals* globals = nullptr;
    AppLifecycle* lifecycle = nullptr;
    ThemeProvider* theme = nullptr;
};
