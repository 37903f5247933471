#pragma once

#include "app/app_environment.h"
#include "app/store_lock.h"
#include "core/outputs/mqtt_publisher.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>

class QTimer;
namespace outputs {
class OutputsService;
class PasswordStore;
} // namespace outputs

namespace app {

// The program put together once, for the window app and the background service alike: the
// services (AppEnvironment), the lock beside the store that decides which process monitors it
// (records the history, evaluates the rules, publishes the outputs), the outputs with their
// password store, the start-up sequence and its warning about missing cloud access. The process
// that finds the store monitored by another one shows live figures only, says so, and takes
// over once the other one ends.
class Application final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Application)
public:
    enum class Role { window, service };

    struct Options {
        Role role = Role::window;
        AppEnvironment::Options environment;                // its `monitor` is decided here, by the lock
        outputs::MqttPublisher::TransportFactory transport; // null: libmosquitto
    };

    explicit Application(Options options);
    ~Application() override;

    // The start-up sequence (notification service, push subscription line, global settings,
    // battery list), the cloud access warning, then the outputs when this process monitors.
    QCoro::Task<> start();
    // Says goodbye to the broker, writes what the history holds and the store (the last steps of
    // a clean stop).
    QCoro::Task<> stop();

    AppEnvironment& env() { return *m_env; }
    bool isMonitoring() const;
    // The outputs this process runs; null while another process monitors the store.
    outputs::OutputsService* outputs() { return m_outputs.get(); }

    // How often a process that leaves the monitoring to another one tries to take it over.
    void setTakeOverPeriod(std::chrono::milliseconds period);

Q_SIGNALS:
    // This process began monitoring (at start, or on taking over); outputs() is set.
    void monitoringStarted();

private:
    QString holderName() const;
    void tryTakeOver();
    void startOutputs();

    Role m_role;
    outputs::MqttPublisher::TransportFactory m_transport;
    std::unique_ptr<AppEnvironment> m_env;
    StoreLock m_monitorLock;
    std::unique_ptr<outputs::PasswordStore> m_passwords;
    std::unique_ptr<outputs::OutputsService> m_outputs;
    QTimer* m_takeOver = nullptr;
    bool m_started = false;
};

} // namespace app
