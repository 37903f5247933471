#pragma once

#include "core/app/app_environment.h"
#include "core/notifications/notification_facility.h"
#include "core/outputs/outputs_service.h"
#include "core/platform/navigator.h"
#include "core/telemetry/dashboard_poller.h"

#include <memory>

namespace headless {

// The windowless application has no pages to open.
class NoNavigator final : public Navigator {
public:
    QString currentRouteName() const override { return QStringLiteral("/"); }
    QCoro::Task<> push(PageRequest) override { co_return; }
    void replace(PageRequest) override {}
    void pop() override {}
    bool canPop() const override { return false; }
};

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

// Everything the headless service runs: the services, the dashboard's polling cycle with its
// rule evaluation, and the outputs.
struct HeadlessApp {
    // factory: the MQTT transport (null: libmosquitto).
    explicit HeadlessApp(outputs::MqttPublisher::TransportFactory factory = {});
    ~HeadlessApp();
    Q_DISABLE_COPY_MOVE(HeadlessApp)

    QCoro::Task<> run();

    LogFacility* facility = nullptr; // owned by env
    std::unique_ptr<AppEnvironment> env;
    NoNavigator navigator;
    std::unique_ptr<outputs::PasswordStore> passwords;
    std::unique_ptr<outputs::OutputsService> outputs;
    std::unique_ptr<DashboardPoller> poller;
    bool stopped = false;
};

// Ends the service in order: no new poll, the outputs say goodbye ("offline"), the store is
// written, then the event loop ends. Every stop (SIGTERM, SIGINT) comes through here.
void shutDownCleanly(HeadlessApp& app);

// Routes SIGTERM and SIGINT to shutDownCleanly() on the event loop.
void installSignalHandlers(HeadlessApp& app);

} // namespace headless
