/*
 * Serves one module's figures: a request is first matched against the single route, then draws the
 * faults for this battery, and the answer built from both is logged with the fault names.
 */
#include "sim/module_data_port.h"

#include "sim/module_figures.h"
#include "sim/reply_builder.h"
#include "sim/world.h"

namespace zsim {

ModuleDataPort::ModuleDataPort(World& world, int index, QObject* parent)
    : ListeningService(world, ServerKind::module, index, world.config().moduleAddress(index),
                       world.config().modulePort, kMaxRequestBytes, parent) {}

ReplyPlan ModuleDataPort::handle(const HttpRequest& request) {
    if (const auto refusal = routeRefusal(request, {{"/data", "GET"}}))
        return served(request, plainPlan(*refusal));
    // Faults are taken after the route check, so a 404 or 405 draws none.
    const ActiveFaults faults =
        m_world.faults().take(Endpoint::moduleData, m_world.batteryCode(batteryIndex()));
    return served(request, moduleFigures(m_world, batteryIndex(), request, faults), faults.names);
}

} // namespace zsim
