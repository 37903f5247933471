/*
 * Runs the monitor without a window, from taking the store's service lock to a clean exit.
 * runService() builds a HeadlessApp and queues its run(), which starts the application and then
 * the poller. A signal handler only writes a byte to a socket pair; the event loop reads it and
 * calls shutDownCleanly(), which ends the loop. The stopped flag, shared by run() and the
 * shutdown, keeps polling from starting after a stop.
 */
#include "app/service_app.h"

#include "app/command_line.h"
#include "core/app/app_globals.h"
#include "core/outputs/outputs_service.h"
#include "core/platform/curl_library.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace headless {

QCoro::Task<Result<void>> LogFacility::show(DesktopNotification notification) {
    ZLOG(lcApp, QStringLiteral("[Notification] %1: %2").arg(notification.title, notification.body));
    if (m_publisher)
        m_publisher->publishNotification(notification.title, notification.body);
    co_return Result<void>{};
}

namespace {
// Hands back a plain pointer through facility before ownership moves into the options, so the
// caller can still set the publisher later.
app::Application::Options serviceOptions(outputs::MqttPublisher::TransportFactory factory,
                                         const QString& storePath, LogFacility*& facility) {
    app::Application::Options options;
    options.role = app::Application::Role::service;
    options.transport = std::move(factory);
    options.environment.storePath = storePath;
    auto logFacility = std::make_unique<LogFacility>();
    facility = logFacility.get();
    options.environment.facility = std::move(logFacility);
    return options;
}
} // namespace

// The facility member is declared before app, so its null initializer runs first and the pointer
// set by serviceOptions() survives.
HeadlessApp::HeadlessApp(outputs::MqttPublisher::TransportFactory factory, const QString& storePath)
    : app(std::make_unique<app::Application>(serviceOptions(std::move(factory), storePath, facility))) {
    // The rules' notifications also go to MQTT, from whenever the outputs run here.
    QObject::connect(app.get(), &app::Application::monitoringStarted, app.get(),
                     [this] { facility->setPublisher(&app->outputs()->mqtt()); });
}

// The poller goes before the services it was given, and the publisher is cleared while the
// facility still exists, since app.reset() ends the environment owning it.
HeadlessApp::~HeadlessApp() {
    poller.reset();
    facility->setPublisher(nullptr);
    app.reset();
}

QCoro::Task<> HeadlessApp::run() {
    ZLOG(lcApp,
         QStringLiteral("[Headless] Starting without a window; store %1").arg(env().prefs().fileName()));
    co_await app->start();
    // A signal can arrive while start() is suspended; without this check a poller would be created
    // after the shutdown had already dropped it.
    if (stopped)
        co_return;
    poller = std::make_unique<DashboardPoller>(env().services(navigator));
    poller->initializeBatteryStates();
    poller->startDataFetching();
}

QCoro::Task<> shutDownCleanly(HeadlessApp& app) {
    if (app.stopped)
        co_return;
    // Set before the first suspension, so a second call returns at once instead of stopping the
    // application twice.
    app.stopped = true;
    ZLOG(lcApp, QStringLiteral("[Headless] Stopping..."));
    if (app.poller)
        app.poller->stopDataFetching();
    app.poller.reset();
    co_await app.app->stop();
    ZLOG(lcApp, QStringLiteral("[Headless] Stopped."));
    QCoreApplication::quit();
}

namespace {
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void installSignalHandlers(HeadlessApp& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&app, notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
        // One byte is enough: later signals still write to the socket, but no longer wake the
        // loop.
        notifier->setEnabled(false);
        shutDownCleanly(app);
    });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int runService(int argc, char* argv[]) {
    CurlLibrary::prepareProcess();
    installPlainLogFormat();
    QCoreApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvion"));
    QCoreApplication::setApplicationName(QStringLiteral("zelvion-bms-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELVION_VERSION));
    const QString store = Preferences().fileName();
    ServiceLock one(store);
    // Only heldElsewhere ends the program; with failed, the service runs without the lock.
    if (one.lock.tryLock(QStringLiteral("the Zelvion-BMS Monitor background service")) ==
        StoreLock::Outcome::heldElsewhere) {
        const QString who = one.lock.holder().value_or(QStringLiteral("another process"));
        std::fprintf(stderr,
                     "A Zelvion-BMS Monitor background service already runs on the store %s: %s. This one "
                     "ends.\n",
                     qPrintable(store), qPrintable(who));
        return 1;
    }
    int code = 0;
    {
        HeadlessApp service;
        installSignalHandlers(service);
        // Deferred until exec() is running, because a quit() issued before the loop starts would
        // have no effect.
        QTimer::singleShot(0, &qapp, [&service] { service.run(); });
        code = QCoreApplication::exec();
    }
    return code;
}

} // namespace headless
