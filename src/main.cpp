// Composition root: builds the real services, runs the start-up sequence and shows the root.
#include "core/app/app_environment.h"
#include "core/app/app_globals.h"
#include "core/app/app_locale.h"
#include "core/app/app_services.h"
#include "core/app/startup.h"
#include "core/app/theme_provider.h"
#include "core/dashboard/main_screen_state.h"
#include "core/detail/battery_detail_page_state.h"
#include "core/detail/parameter_page_state.h"
#include "core/history/csv_export.h"
#include "core/maintenance/wifi_setup_state.h"
#include "core/notifications/desktop_notifications.h"
#include "core/notifications/notification_service.h"
#include "core/outputs/outputs_service.h"
#include "core/platform/logging.h"
#include "core/platform/navigator.h"
#include "core/platform/preferences.h"
#include "headless/launch.h"
#include "ui/app/desktop_brightness.h"
#include "ui/app/font_warm_up.h"
#include "ui/app/placeholder_page.h"
#include "ui/app/root_window.h"
#include "ui/app/tray_icon.h"
#include "ui/app/window_prompts.h"
#include "ui/dashboard/main_screen.h"
#include "ui/detail/battery_detail_page.h"
#include "ui/detail/parameter_page.h"
#include "ui/maintenance/upgrade_page.h"
#include "ui/maintenance/wifi_setup_page.h"
#include "ui/notifications/notification_automation_page.h"
#include "ui/settings/settings_page.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

bool hasDisplay() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

struct Application {
    AppEnvironment env;
    DesktopBrightness brightness;
    std::unique_ptr<ThemeProvider> theme;
    std::unique_ptr<ZelvionBMSMonitorApp> root;
    std::unique_ptr<WindowPrompts> prompts;
    std::unique_ptr<AppTray> tray;
    std::unique_ptr<TrayBalloon> balloon;
    std::unique_ptr<outputs::PasswordStore> passwords;
    std::unique_ptr<outputs::OutputsService> outputs;
};

// The open outputs (MQTT, metrics) run beside the window, fed by the dashboard's readings.
void startOutputs(Application& a) {
    a.passwords = std::make_unique<outputs::PasswordStore>(
        QFileInfo(a.env.prefs().fileName()).absolutePath() + QStringLiteral("/mqtt-password"));
    a.outputs = std::make_unique<outputs::OutputsService>(a.env.prefs(), a.env.readings(), a.env.clock(),
                                                          *a.passwords);
    a.outputs->applySettings();
}

// The configuration the parameter page polls: the one its opener handed over, else the stored one
// at batteryIndex.
QJsonObject parameterPageConfig(const PageRequest& request, const AppServices& services) {
    const QVariant handed = request.args.value(QStringLiteral("batteryConfig"));
    if (handed.isValid())
        return QJsonObject::fromVariantMap(handed.toMap());
    return services.globals.batteryConfigs.at(request.args.value(QStringLiteral("batteryIndex")).toInt())
        .toObject();
}

QWidget* createPage(const PageRequest& request, const AppServices& services, UserPrompts& prompts,
                    ThemeProvider& theme, outputs::OutputsService* outputs) {
    if (request.kind == QLatin1String("/"))
        return new MainScreen(new MainScreenState(services, request.kind));
    if (request.kind == QLatin1String("/settings"))
        return new SettingsPage(services, prompts, theme, outputs);
    if (request.kind == QLatin1String("upgrade"))
        return new UpgradePage(services, prompts, maintenance::UpgradeArgs::fromMap(request.args));
    if (request.kind == QLatin1String("wifiSetup")) {
        auto* network = new maintenance::SystemNetworkWatch;
        auto* page = new WifiSetupPage(services, prompts, *network);
        network->setParent(page);
        return page;
    }
    if (request.kind == QLatin1String("notificationAutomation"))
        return new NotificationAutomationPage(services, prompts);
    if (request.kind == QLatin1String("detail"))
        return new BatteryDetailPage(
            new BatteryDetailPageState(services, request.args.value(QStringLiteral("batteryIndex")).toInt()));
    if (request.kind == QLatin1String("parameters"))
        return new ParameterPage(new ParameterPageState(services, parameterPageConfig(request, services)),
                                 services.navigator);
    // A route no screen answers to (none is pushed today): a page that leads back.
    return new PlaceholderPage(request.kind, QStringLiteral("This screen is not available."),
                               services.navigator);
}

// The tray icon (where there is a system tray) and its balloon as the fallback of the desktop's
// notification service; set up before the notification service is initialised.
void setUpTray(Application& a) {
    a.tray = std::make_unique<AppTray>(a.env.prefs(), a.env.notifications());
    a.balloon = std::make_unique<TrayBalloon>(*a.tray);
    if (auto* desktop = qobject_cast<DesktopNotifications*>(&a.env.facility()))
        desktop->setFallback(a.balloon.get());
}

// A click on a notification raises the window on the detail page of the rule's battery.
void openNotifiedBattery(Application& a, const QString& ruleKey) {
    if (!a.root)
        return;
    a.tray->showWindow();
    if (!a.tray->isAvailable()) {
        a.root->show();
        a.root->raise();
        a.root->activateWindow();
    }
    const std::optional<int> index = batteryIndexForRuleKey(ruleKey, a.env.globals().batteryConfigs);
    if (index)
        a.root->navigator()->push(
            PageRequest{QStringLiteral("detail"), {{QStringLiteral("batteryIndex"), *index}}});
}

QCoro::Task<> runApplication(Application& a) {
    setUpTray(a);
    co_await runStartupSequence(a.env.notifications(), a.env.globals());
    startOutputs(a);
    if (a.env.deployment().serverToken.isEmpty())
        ZLOG(lcApp, QStringLiteral("[Startup] Warning: cloud access is not configured: no serverToken in the "
                                   "[deployment] settings, so the cloud server will refuse every request."));
    // The theme holder is created when the root first needs it.
    a.theme = std::make_unique<ThemeProvider>(a.env.prefs(), a.brightness);
    a.root = std::make_unique<ZelvionBMSMonitorApp>(*a.theme, a.env.lifecycle());
    a.prompts = std::make_unique<WindowPrompts>(a.root.get());
    ZelvionBMSMonitorApp* root = a.root.get();
    AppEnvironment* env = &a.env;
    UserPrompts* prompts = a.prompts.get();
    ThemeProvider* theme = a.theme.get();
    outputs::OutputsService* outputs = a.outputs.get();
    root->start([env, root, prompts, theme, outputs](const PageRequest& request) {
        QWidget* page = createPage(request, env->services(*root->navigator()), *prompts, *theme, outputs);
        // The screens that show or manage the history get the recorder when it is on.
        if (env->history()) {
            if (auto* detail = qobject_cast<BatteryDetailPage*>(page))
                detail->showHistory(env->history()->path());
            if (auto* settings = qobject_cast<SettingsPage*>(page))
                settings->addHistoryPanel(*env->history(), env->prefs(), *prompts);
        }
        return page;
    });
    a.tray->attachWindow(root);
    QObject::connect(&a.env.notifications(), &NotificationService::notificationActivated, root,
                     [&a](const QString& ruleKey) { openNotifiedBattery(a, ruleKey); });
    root->show();
}

} // namespace

int main(int argc, char* argv[]) {
    if (history::isExportCommand(argc, argv))
        return history::runExportCommand(argc, argv);
    if (headless::requested(argc, argv))
        return headless::execHeadless(argc, argv);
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
    useSupportedLocale();
    const FontWarmUp fonts;
    QApplication::setOrganizationName(QStringLiteral("Zelvion"));
    QApplication::setApplicationName(QStringLiteral("zelvion-bms-monitor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelvion-BMS Monitor"));
    QApplication::setApplicationVersion(QStringLiteral(ZELVION_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.zelvion.BmsMonitor"));
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    Application application;
    QTimer::singleShot(0, &app, [&application] { runApplication(application); });
    const int code = app.exec();
    application.prompts.reset();
    application.root.reset();
    application.balloon.reset();
    application.tray.reset();
    application.outputs.reset();
    return code;
}
