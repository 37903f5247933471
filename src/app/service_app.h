#pragma once

#include "app/application.h"
#include "app/store_lock.h"
#include "core/notifications/notification_facility.h"
#include "core/platform/navigator.h"
#include "core/telemetry/dashboard_poller.h"

#include <memory>

namespace outputs {
class MqttPublisher;
}

namespace headless {

// Notifications of the rules go to the log and, when connected, to MQTT.
class LogFacility final : public NotificationFacility {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogFacility)
public:
    explicit LogFacility(QObject* parent = nullptr) : NotificationFacility(parent) {}
    void setPublisher(outputs::MqttPublisher* publisher) { m_publisher = publisher; }
    QCoro::Task<FacilityKind> init() override { co_return FacilityKind::desktopService; }
    FacilityKind kind() const override { return FacilityKind::desktopService; }
    QString description() const override { return QStringLiteral("the log and MQTT"); }
    QCoro::Task<Result<void>> show(DesktopNotification notification) override;

private:
    outputs::MqttPublisher* m_publisher = nullptr;
};

// Everything the background service runs: the application (services, outputs, the monitoring
// lock) and the dashboard's polling cycle, whose readings the rules, the history and the outputs
// take.
struct HeadlessApp {
    // factory: the MQTT transport (null: libmosquitto). storePath: empty for the user's store.
    explicit HeadlessApp(outputs::MqttPublisher::TransportFactory factory = {},
                         const QString& storePath = {});
    ~HeadlessApp();
    Q_DISABLE_COPY_MOVE(HeadlessApp)

    QCoro::Task<> run();

    AppEnvironment& env() { return app->env(); }
    outputs::OutputsService* outputs() { return app->outputs(); }

    LogFacility* facility = nullptr; // owned by the environment
    std::unique_ptr<app::Application> app;
    NullNavigator navigator; // no pages to open
    std::unique_ptr<DashboardPoller> poller;
    bool stopped = false;
};

// One service per store: the lock the service holds while it runs.
struct ServiceLock {
    explicit ServiceLock(const QString& storePath) : lock(storePath, QStringLiteral("service")) {}
    StoreLock lock;
};

// Ends the service in order: no new poll, the outputs say goodbye ("offline"), the history and
// the store are written, then the event loop ends. Every stop (SIGTERM, SIGINT) comes through
// here.
QCoro::Task<> shutDownCleanly(HeadlessApp& app);

// Routes SIGTERM and SIGINT to shutDownCleanly() on the event loop.
void installSignalHandlers(HeadlessApp& app);

// The service's main after its command line was read: refuses a second service on the store,
// then runs until a signal stops it.
int runService(int argc, char* argv[]);

} // namespace headless
