#include "app/window_app.h"

#include "app/first_frame_report.h"
#include "app/startup_trace.h"
#include "app/store_lock.h"
#include "core/app/app_globals.h"
#include "core/app/app_locale.h"
#include "core/app/app_services.h"
#include "core/app/theme_provider.h"
#include "core/dashboard/main_screen_state.h"
#include "core/detail/battery_detail_page_state.h"
#include "core/detail/parameter_page_state.h"
#include "core/history/history_recorder.h"
#include "core/maintenance/wifi_setup_state.h"
#include "core/notifications/desktop_notifications.h"
#include "core/notifications/notification_service.h"
#include "core/platform/curl_library.h"
#include "core/platform/logging.h"
#include "core/platform/navigator.h"
#include "core/platform/preferences.h"
#include "ui/app/font_warm_up.h"
#include "ui/app/placeholder_page.h"
#include "ui/app/root_window.h"
#include "ui/app/session_bus_warm_up.h"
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
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

namespace app {

namespace {

// The configuration the parameter page polls: the one its opener handed over, else the stored one
// at batteryIndex.
QJsonObject parameterPageConfig(const PageRequest& request, const AppServices& services) {
    if (const std::optional<QJsonObject> handed = request.batteryConfig())
        return *handed;
    return services.globals.batteryConfigs.at(request.batteryIndex()).toObject();
}

QWidget* createPage(const PageRequest& request, const AppServices& services, UserPrompts& prompts,
                    ThemeProvider& theme, outputs::OutputsService* outputs) {
    if (request.opens(routes::home))
        return new MainScreen(new MainScreenState(services, request.kind));
    if (request.opens(routes::settings))
        return new SettingsPage(services, prompts, theme, outputs);
    if (request.opens(routes::upgrade))
        return new UpgradePage(services, prompts, maintenance::UpgradeArgs::fromMap(request.args));
    if (request.opens(routes::wifiSetup)) {
        auto* network = new maintenance::SystemNetworkWatch;
        auto* page = new WifiSetupPage(services, prompts, *network);
        network->setParent(page);
        return page;
    }
    if (request.opens(routes::notificationAutomation))
        return new NotificationAutomationPage(services, prompts);
    if (request.opens(routes::detail))
        return new BatteryDetailPage(new BatteryDetailPageState(services, request.batteryIndex()));
    if (request.opens(routes::parameters))
        return new ParameterPage(new ParameterPageState(services, parameterPageConfig(request, services)),
                                 services.navigator);
    // A route no screen answers to (none is pushed today): a page that leads back.
    return new PlaceholderPage(request.kind, QStringLiteral("This screen is not available."),
                               services.navigator);
}

Application::Options windowOptions(AppEnvironment::Options environment) {
    Application::Options options;
    options.role = Application::Role::window;
    options.environment = std::move(environment);
    return options;
}

bool hasDisplay() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

WindowApp::WindowApp(AppEnvironment::Options environment)
    : m_app(std::make_unique<Application>(windowOptions(std::move(environment)))) {}

WindowApp::~WindowApp() {
    m_prompts.reset();
    m_root.reset();
    m_balloon.reset();
    m_tray.reset();
    m_app.reset();
}

// The tray icon (where there is a system tray) and its balloon as the fallback of the desktop's
// notification service; set up before the notification service is initialised.
void WindowApp::setUpTray() {
    m_tray = std::make_unique<AppTray>(env().prefs(), env().notifications());
    m_balloon = std::make_unique<TrayBalloon>(*m_tray);
    if (auto* desktop = qobject_cast<DesktopNotifications*>(&env().facility()))
        desktop->setFallback(m_balloon.get());
}

void WindowApp::raiseWindow() {
    if (!m_root)
        return;
    m_tray->showWindow();
    if (!m_tray->isAvailable() || !m_root->isVisible()) {
        m_root->show();
        if (m_root->isMinimized())
            m_root->showNormal();
    }
    m_root->raise();
    m_root->activateWindow();
}

// A click on a notification raises the window on the detail page of the rule's battery.
void WindowApp::openNotifiedBattery(const QString& ruleKey) {
    if (!m_root)
        return;
    raiseWindow();
    const std::optional<int> index = batteryIndexForRuleKey(ruleKey, env().globals().batteryConfigs);
    if (index)
        m_root->navigator()->push(PageRequest::detail(*index));
}

QCoro::Task<> WindowApp::run(bool showWindow) {
    markStartup("event-loop");
    // The HTTP library loads once the first frame is drawn; the first polls wait for it.
    CurlLibrary::holdLoading();
    setUpTray();
    markStartup("tray");
    co_await m_app->start();
    markStartup("started");
    // The theme holder is created when the root first needs it, and with it the desktop's
    // brightness (its portal is asked over the session bus, connected by now).
    m_brightness = std::make_unique<DesktopBrightness>();
    m_theme = std::make_unique<ThemeProvider>(env().prefs(), *m_brightness);
    m_root = std::make_unique<ZelvionBMSMonitorApp>(*m_theme, env().lifecycle());
    m_prompts = std::make_unique<WindowPrompts>(m_root.get());
    ZelvionBMSMonitorApp* root = m_root.get();
    AppEnvironment* environment = &env();
    Application* application = m_app.get();
    UserPrompts* prompts = m_prompts.get();
    ThemeProvider* theme = m_theme.get();
    root->start([environment, application, root, prompts, theme](const PageRequest& request) {
        return createPage(request, environment->services(*root->navigator()), *prompts, *theme,
                          application->outputs());
    });
    markStartup("first-page");
    watchHistory();
    QObject::connect(m_app.get(), &Application::monitoringStarted, root, [this] { watchHistory(); });
    m_tray->attachWindow(root);
    QObject::connect(&env().notifications(), &NotificationService::notificationActivated, root,
                     [this](const QString& ruleKey) { openNotifiedBattery(ruleKey); });
    QObject::connect(&m_activation, &WindowActivation::activated, root, [this](const QStringList&) {
        ZLOG(lcApp, QStringLiteral("[Startup] Another start on this store: raising the window."));
        raiseWindow();
    });
    if (!showWindow) {
        CurlLibrary::startLoading();
        ZLOG(lcApp, QStringLiteral("[Startup] Started with the window hidden; the tray icon or another start "
                                   "shows it."));
        co_return;
    }
    reportFirstFrameIfAsked(root);
    afterFirstFrame(root, std::chrono::milliseconds(500), [] { CurlLibrary::startLoading(); });
    root->show();
}

// What the history recorder has to tell the user (a damaged file set aside, a full disk) appears
// in the message bar, each once, also what it said before the window existed.
void WindowApp::watchHistory() {
    history::HistoryRecorder* recorder = env().history();
    if (!recorder || recorder == m_watchedHistory)
        return;
    m_watchedHistory = recorder;
    const auto show = [this, recorder] {
        for (const QString& text : recorder->takeNotices())
            m_prompts->showMessage(text, std::chrono::seconds(10), MessageTone::alert);
    };
    QObject::connect(recorder, &history::HistoryRecorder::notice, m_root.get(), show);
    show();
}

int runWindowApp(int argc, char* argv[], const Command& command) {
    if (!hasDisplay()) {
        std::fprintf(
            stderr,
            "Zelvion-BMS Monitor needs a graphical desktop, and none was found (DISPLAY and WAYLAND_DISPLAY "
            "are unset).\nRun it from a desktop session, or without one under a virtual display:\n"
            "  xvfb-run -a %s\n",
            argv[0]);
        return 2;
    }
    markStartup("main");
    CurlLibrary::prepareProcess();
    installPlainLogFormat();
    // On X11 the window's pixels go to the server over the connection rather than through a
    // shared memory segment. Qt waits for the server at every frame before it draws into a
    // shared segment again (a round trip and two thread switches); the dashboard's frames redraw
    // a few small dots, so sending them costs less: 0.3 to 0.5 points of a core less, idle (see
    // bench/README.md). The segment (the window's size, mapped by the server too) goes as well.
    // A value the user set is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication qapp(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Zelvion"));
    QApplication::setApplicationName(QStringLiteral("zelvion-bms-monitor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelvion-BMS Monitor"));
    QApplication::setApplicationVersion(QStringLiteral(ZELVION_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.zelvion.BmsMonitor"));
    markStartup("qapplication");

    // One window per store: a later start hands its command line to the running window.
    const QString store = Preferences().fileName();
    StoreLock windowLock(store, QStringLiteral("window"));
    if (windowLock.tryLock(QStringLiteral("the Zelvion-BMS Monitor window")) ==
        StoreLock::Outcome::heldElsewhere) {
        if (WindowActivation::handOver(store, command.arguments)) {
            std::fprintf(stdout,
                         "Zelvion-BMS Monitor is already running on this store: its window was raised.\n");
            return 0;
        }
        std::fprintf(stderr,
                     "Zelvion-BMS Monitor is already running on this store (%s), but it did not answer.\n",
                     qPrintable(windowLock.holder().value_or(QStringLiteral("another process"))));
        return 1;
    }

    useSupportedLocale();
    const FontWarmUp fonts;
    const SessionBusWarmUp bus;
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    markStartup("fonts");
    WindowApp window;
    markStartup("environment");
    if (!window.activation().listen(store))
        ZLOG(lcApp, QStringLiteral("[Startup] Later starts cannot reach this window: %1")
                        .arg(WindowActivation::socketPath(store)));
    const bool showWindow = !command.startHidden;
    QTimer::singleShot(0, &qapp, [&window, showWindow] { window.run(showWindow); });
    // Leaving, the window's objects go first; the recorder writes what it holds as it closes.
    return QApplication::exec();
}

} // namespace app
