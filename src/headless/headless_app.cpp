/*
 * Runs the dashboard poller and the outputs without a window, from start-up to a clean stop. The
 * constructor builds the environment and the outputs, and run() starts polling once the start-up
 * sequence and the output settings are done. SIGTERM and SIGINT travel through a socket pair into
 * the event loop, which calls shutDownCleanly(). The stopped flag joins the two paths: run()
 * checks it after each wait, so a stop during start-up is not followed by polling.
 */
#include "headless/headless_app.h"

#include "core/app/app_globals.h"
#include "core/app/startup.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace headless {

QCoro::Task<Result<void>> LogFacility::show(DesktopNotification notification) {
    ZLOG(lcApp, QStringLiteral("[Notification] %1: %2").arg(notification.title, notification.body));
    // Without a publisher the notification goes to the log alone.
    if (m_publisher)
        m_publisher->publishNotification(notification.title, notification.body);
    co_return Result<void>{};
}

HeadlessApp::HeadlessApp(outputs::MqttPublisher::TransportFactory factory) {
    AppEnvironment::Options options;
    auto logFacility = std::make_unique<LogFacility>();
    // The plain pointer is taken before ownership moves into the options and on to the
    // environment; it is needed below to set the publisher.
    facility = logFacility.get();
    options.facility = std::move(logFacility);
    env = std::make_unique<AppEnvironment>(std::move(options));
    const QString dir = QFileInfo(env->prefs().fileName()).absolutePath();
    // The password file lies beside the settings store. The store object must exist before the
    // outputs, which receive a reference to it.
    passwords = std::make_unique<outputs::PasswordStore>(dir + QStringLiteral("/mqtt-password"));
    outputs = std::make_unique<outputs::OutputsService>(env->prefs(), env->readings(), env->clock(),
                                                        *passwords, std::move(factory));
    facility->setPublisher(&outputs->mqtt());
}

HeadlessApp::~HeadlessApp() {
    // The poller and the outputs were built from what env hands out, so they go first, while it
    // still exists.
    poller.reset();
    outputs.reset();
}

QCoro::Task<> HeadlessApp::run() {
    ZLOG(lcApp,
         QStringLiteral("[Headless] Starting without a window; store %1").arg(env->prefs().fileName()));
    co_await runStartupSequence(env->notifications(), env->globals());
    if (stopped)
        co_return;
    // This is only a warning; start-up goes on.
    if (env->deployment().serverToken.isEmpty())
        ZLOG(lcApp, QStringLiteral("[Startup] Warning: cloud access is not configured: no serverToken in the "
                                   "[deployment] settings, so the cloud server will refuse every request."));
    co_await outputs->applySettings();
    if (stopped)
        co_return;
    poller = std::make_unique<DashboardPoller>(env->services(navigator));
    poller->initializeBatteryStates();
    poller->startDataFetching();
}

void shutDownCleanly(HeadlessApp& app) {
    if (app.stopped)
        return;
    // Set before anything is torn down, so that a second call returns at once and a waiting run()
    // stops at its next check.
    app.stopped = true;
    ZLOG(lcApp, QStringLiteral("[Headless] Stopping..."));
    // There is no poller yet when the stop arrives during start-up. Polling ends before the
    // outputs stop and the history is flushed, so that no new poll starts behind them.
    if (app.poller)
        app.poller->stopDataFetching();
    app.poller.reset();
    app.outputs->stop();
    if (history::HistoryRecorder* recorder = app.env->history())
        recorder->flush(); // every reading taken so far is on disk before the process ends
    app.env->prefs().sync();
    ZLOG(lcApp, QStringLiteral("[Headless] Stopped."));
    QCoreApplication::quit();
}

namespace {
int signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions such as write(); logging and Qt calls
// are not among them. The byte wakes the notifier, and the real work runs in the event loop.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void installSignalHandlers(HeadlessApp& app) {
    // The pair must exist before the handlers are set, since they write to it. If it cannot be
    // made, the signals keep the handling they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    // The application object owns the notifier and must already exist. app is captured by
    // reference and has to outlive the event loop.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&app, notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
        // One signal is enough to stop; bytes from later ones are left unread.
        notifier->setEnabled(false);
        shutDownCleanly(app);
    });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where the system supports it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace headless
