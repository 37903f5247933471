#pragma once

#include "sim/module_info.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <functional>

namespace zsim {

class World;
struct HttpRequest;
struct ReplyPlan;

// The /_sim control API on the cloud port, without token: lists the batteries, faults, requests,
// Wi-Fi credentials and deleted rules; adds and clears faults; reads and moves the clock; sets
// a battery's state of charge or firmware version; tells a battery's true energy counters.
// `GET /_sim` lists the routes.
class ControlApi final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlApi)
public:
    // `modules` tells where each battery's module listens right now.
    using ModuleDirectory = std::function<QList<ModuleInfo>()>;

    ControlApi(World& world, ModuleDirectory modules, QObject* parent = nullptr);
    ~ControlApi() override;

    // Answers a request for /_sim or below, which the cloud server hands over, and logs it as
    // served by the cloud.
    ReplyPlan handle(const HttpRequest& request);

    // The /_sim/batteries list: code, module address, ports, capacity, state of charge, firmware.
    QJsonArray batteriesJson();

private:
    ReplyPlan route(const HttpRequest& request);
    ReplyPlan addFault(const HttpRequest& request);
    ReplyPlan clearFaults(const HttpRequest& request);
    ReplyPlan requests(const HttpRequest& request) const;
    ReplyPlan setClock(const HttpRequest& request);
    ReplyPlan setBattery(const HttpRequest& request);
    ReplyPlan energy(const HttpRequest& request);

    World& m_world;
    ModuleDirectory m_modules;
};

} // namespace zsim
