#include "sim/echo_service.h"

#include "sim/http_listener.h"
#include "sim/reply_builder.h"
#include "sim/world.h"

namespace zsim {

namespace {
constexpr qint64 kMaxRequestBytes = 64 * 1024;
}

EchoService::EchoService(World& world, QObject* parent)
    : QObject(parent), m_world(world),
      m_listener(new HttpListener([this](const HttpRequest& r) { return handle(r); }, this)) {
    m_listener->setMaxBodyBytes(kMaxRequestBytes);
}

EchoService::~EchoService() = default;

tl::expected<void, QString> EchoService::listen() {
    return m_listener->listen(m_world.config().echoAddress, m_world.config().echoPort);
}

void EchoService::close() {
    m_listener->close();
}

quint16 EchoService::port() const {
    return m_listener->port();
}

ReplyPlan EchoService::handle(const HttpRequest& request) {
    if (request.rejectStatus != 0)
        return m_world.served(ServerKind::echo, request, -1, {},
                              plainPlan(textReply(request.rejectReason, request.rejectStatus)));
    if (request.method != "GET")
        return m_world.served(ServerKind::echo, request, -1, {},
                              plainPlan(textReply(QStringLiteral("Use GET"), 405)));
    const ActiveFaults faults = m_world.faults().take(Endpoint::echo, {});
    const QString& ip = m_world.config().echoIp;
    const HttpReply reply = request.queryValue(QStringLiteral("format")) == QLatin1String("json")
                                ? jsonReply(QJsonObject{{QStringLiteral("ip"), ip}}, faults)
                                : HttpReply::text(ip.toUtf8(), 200);
    return m_world.served(ServerKind::echo, request, -1, {}, planFor(reply, faults), faults.names);
}

} // namespace zsim
