/*
 * Uses a lock to settle whether this process monitors the store, and starts or postpones the work
 * that depends on it. The constructor tries the lock once; if another process holds it, a timer
 * keeps trying through tryTakeOver(). The outputs need both the monitoring and a finished start-up
 * sequence, so start() and tryTakeOver() each check for the other's half, and whichever comes
 * second starts them.
 */
#include "app/application.h"

#include "app/startup.h"
#include "core/app/monitor_status.h"
#include "core/history/history_recorder.h"
#include "core/insights/insight_board.h"
#include "core/outputs/outputs_service.h"
#include "core/outputs/password_store.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace app {

namespace {

AppEnvironment::Options leavingMonitoringOpen(AppEnvironment::Options options) {
    options.monitor = false; // decided by the lock, once the store is known
    return options;
}

void logMonitoringElsewhere(const QString& who) {
    ZLOG(lcApp, QStringLiteral("[Monitor] %1 records the history, evaluates the notification rules and "
                               "publishes the outputs of this store; this process shows live figures only "
                               "and takes over when it ends.")
                    .arg(who));
}

void logCloudAccessMissing() {
    ZLOG(lcApp, QStringLiteral("[Startup] Warning: cloud access is not configured: no serverToken in the "
                               "[deployment] settings, so the cloud server will refuse every request."));
}

} // namespace

// The lock takes its place from the store's file name, so m_env has to be declared, and thus
// built, before m_monitorLock.
Application::Application(Options options)
    : m_role(options.role), m_transport(std::move(options.transport)),
      m_env(std::make_unique<AppEnvironment>(leavingMonitoringOpen(std::move(options.environment)))),
      m_monitorLock(m_env->prefs().fileName(), QStringLiteral("monitor")) {
    switch (m_monitorLock.tryLock(holderName())) {
    case StoreLock::Outcome::taken:
        m_env->startMonitoring();
        break;
    case StoreLock::Outcome::failed:
        // Nobody can hold a lock that cannot be made: this process monitors, as a lone one would.
        ZLOG(lcApp, QStringLiteral("[Monitor] Cannot make the lock file %1; monitoring from this process.")
                        .arg(m_monitorLock.path()));
        m_env->startMonitoring();
        break;
    case StoreLock::Outcome::heldElsewhere: {
        // The holder's name may be unknown; the general wording then stands in for it.
        const QString who = m_monitorLock.holder().value_or(QStringLiteral("another process"));
        m_env->leaveMonitoringTo(who);
        logMonitoringElsewhere(who);
        m_takeOver = new QTimer(this);
        m_takeOver->setInterval(std::chrono::seconds(5));
        connect(m_takeOver, &QTimer::timeout, this, &Application::tryTakeOver);
        m_takeOver->start();
        break;
    }
    }
}

Application::~Application() {
    // The outputs were built on the password store, so they go first; m_env, which they also use,
    // outlives both.
    m_outputs.reset();
    m_passwords.reset();
}

QString Application::holderName() const {
    return m_role == Role::window ? QStringLiteral("the Zelvion-BMS Monitor window")
                                  : QStringLiteral("the Zelvion-BMS Monitor background service");
}

bool Application::isMonitoring() const {
    return m_env->monitor().isHere();
}

void Application::setTakeOverPeriod(std::chrono::milliseconds period) {
    // There is no timer in a process that monitored from the start, and the call then does
    // nothing.
    if (m_takeOver)
        m_takeOver->setInterval(period);
}

QCoro::Task<> Application::start() {
    // The object may be destroyed while the coroutine is suspended, so self is tested after the
    // wait and before a member is touched.
    QPointer<Application> self(this);
    co_await runStartupSequence(m_env->notifications(), m_env->globals());
    if (!self)
        co_return;
    if (m_env->deployment().serverToken.isEmpty())
        logCloudAccessMissing();
    // Set before the check below: a takeover during the wait found it false and left the outputs
    // to this call, and a later one finds it true.
    m_started = true;
    if (isMonitoring())
        startOutputs();
}

void Application::startOutputs() {
    // Keeps a second call from replacing running outputs and signalling again.
    if (m_outputs)
        return;
    // The password file lies in the store's folder: a store /data/a.conf gives
    // /data/mqtt-password.
    m_passwords = std::make_unique<outputs::PasswordStore>(
        QFileInfo(m_env->prefs().fileName()).absolutePath() + QStringLiteral("/mqtt-password"));
    m_outputs = std::make_unique<outputs::OutputsService>(
        m_env->prefs(), m_env->readings(), m_env->insights(), m_env->clock(), *m_passwords, m_transport);
    m_outputs->applySettings();
    Q_EMIT monitoringStarted();
}

void Application::tryTakeOver() {
    // Unlike in the constructor, a lock that cannot be made does not start the monitoring here;
    // the timer goes on trying.
    if (m_monitorLock.tryLock(holderName()) != StoreLock::Outcome::taken)
        return;
    m_takeOver->stop();
    ZLOG(lcApp, QStringLiteral("[Monitor] Taking over: this process now records the history, evaluates the "
                               "notification rules and publishes the outputs."));
    m_env->startMonitoring();
    if (m_started)
        startOutputs();
}

QCoro::Task<> Application::stop() {
    QPointer<Application> self(this);
    // Stopped first, since the event loop can run during the flush below and a takeover then would
    // start the outputs anew.
    if (m_takeOver)
        m_takeOver->stop();
    if (m_outputs)
        m_outputs->stop();
    if (history::HistoryRecorder* recorder = m_env->history())
        co_await recorder->flush(); // every reading taken so far is on disk before the process ends
    if (!self)
        co_return;
    m_env->prefs().sync();
}

} // namespace app
