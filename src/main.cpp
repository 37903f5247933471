// Composition root: builds the real services, runs the start-up sequence and shows the root.
#include "core/app/app_globals.h"
#include "core/app/app_services.h"
#include "ui/app/desktop_brightness.h"
#include "ui/app/placeholder_page.h"
#include "ui/app/font_warm_up.h"
#include "ui/app/root_window.h"
#include "core/app/startup.h"
#include "core/app/theme_provider.h"
#include "ui/dashboard/main_screen.h"
#include "core/dashboard/main_screen_state.h"
#include "core/notifications/notification_service.h"
#include "core/platform/app_lifecycle.h"
#include "core/platform/clock.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/http_client.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

bool hasDisplay() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

struct Services {
    Preferences prefs;
    DeploymentSettings deployment = DeploymentSettings::load(prefs.settings());
    Clock clock;
    HttpClient http;
    NotificationService notifications;
    AppGlobals globals{prefs, deployment.cloudUrl};
    AppLifecycle lifecycle;
    DesktopBrightness brightness;
    std::unique_ptr<ThemeProvider> theme;
    std::unique_ptr<ZelvionBMSMonitorApp> root;
};

QWidget* createPage(const PageRequest& request, const AppServices& services) {
    if (request.kind == QLatin1String("/"))
        return new MainScreen(new MainScreenState(services, request.kind));
    if (request.kind == QLatin1String("/settings"))
        return new PlaceholderPage(QStringLiteral("Settings"),
                                   QStringLiteral("Battery settings arrive with the next release."),
                                   *services.navigator);
    if (request.kind == QLatin1String("detail"))
        return new PlaceholderPage(
            QStringLiteral("Battery %1").arg(request.args.value(QStringLiteral("batteryIndex")).toInt() + 1),
            QStringLiteral("The battery detail page arrives with the next release."), *services.navigator);
    return new PlaceholderPage(request.kind, QString(), *services.navigator);
}

QCoro::Task<> runApplication(Services& s) {
    co_await runStartupSequence(s.notifications, s.globals);
    // The theme holder is created when the root first needs it.
    s.theme = std::make_unique<ThemeProvider>(s.prefs, s.brightness);
    s.root = std::make_unique<ZelvionBMSMonitorApp>(*s.theme, s.lifecycle);
    AppServices services;
    services.prefs = &s.prefs;
    services.deployment = &s.deployment;
    services.clock = &s.clock;
    services.http = &s.http;
    services.notifications = &s.notifications;
    services.globals = &s.globals;
    services.lifecycle = &s.lifecycle;
    services.theme = s.theme.get();
    ZelvionBMSMonitorApp* root = s.root.get();
    root->start([services, root](const PageRequest& request) mutable {
        services.navigator = root->navigator();
        return createPage(request, services);
    });
    root->show();
}

} // namespace

int main(int argc, char* argv[]) {
    if (!hasDisplay()) {
        std::fprintf(
            stderr,
            "Zelvion-BMS Monitor needs a graphical desktop, and none was found (DISPLAY and WAYLAND_DISPLAY "
            "are unset).\nRun it from a desktop session, or without one under a virtual display:\n"
            "  xvfb-run -a %s\n",
            argv[0]);
        return 2;
    }
    installPlainLogFormat();
    QApplication app(argc, argv);
    const FontWarmUp fonts;
    QApplication::setOrganizationName(QStringLiteral("Zelvion"));
    QApplication::setApplicationName(QStringLiteral("zelvion-bms-monitor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelvion-BMS Monitor"));
    QApplication::setApplicationVersion(QStringLiteral(ZELVION_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.zelvion.BmsMonitor"));
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    Services services;
    QTimer::singleShot(0, &app, [&services] { runApplication(services); });
    const int code = app.exec();
    services.root.reset();
    return code;
}
