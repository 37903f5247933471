#include "sim/module_data_port.h"

#include "sim/http_listener.h"
#include "sim/module_figures.h"
#include "sim/reply_builder.h"
#include "sim/world.h"

namespace zsim {

namespace {
constexpr qint64 kMaxRequestBytes = 64 * 1024;
}

ModuleDataPort::ModuleDataPort(World& world, int index, QObject* parent)
    : QObject(parent), m_world(world), m_index(index),
      m_listener(new HttpListener([this](const HttpRequest& r) { return handle(r); }, this)) {
    m_listener->setMaxBodyBytes(kMaxRequestBytes);
}

ModuleDataPort::~ModuleDataPort() = default;

tl::expected<void, QString> ModuleDataPort::listen() {
    return m_listener->listen(m_world.config().moduleAddress(m_index), m_world.config().modulePort);
}

quint16 ModuleDataPort::port() const {
    return m_listener->port();
}

ReplyPlan ModuleDataPort::handle(const HttpRequest& request) {
    const QString code = m_world.batteryCode(m_index);
    auto served = [&](ReplyPlan plan, const QStringList& faultNames = {}) {
        return m_world.served(ServerKind::module, request, m_index, code, std::move(plan), faultNames);
    };
    if (request.rejectStatus != 0)
        return served(plainPlan(textReply(request.rejectReason, request.rejectStatus)));
    if (request.path != QLatin1String("/data"))
        return served(plainPlan(textReply(QStringLiteral("Not found"), 404)));
    if (request.method != "GET")
        return served(plainPlan(textReply(QStringLiteral("Use GET"), 405)));
    const ActiveFaults faults = m_world.faults().take(Endpoint::moduleData, code);
    return served(moduleFigures(m_world, m_index, request, faults), faults.names);
}

} // namespace zsim
