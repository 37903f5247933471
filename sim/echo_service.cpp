/*
 * Answers GET requests with the world's echo IP, as JSON or bare text, after applying the echo
 * endpoint's active faults.
 */
#include "sim/echo_service.h"

#include "sim/reply_builder.h"
#include "sim/world.h"

namespace zsim {

EchoService::EchoService(World& world, QObject* parent)
    : ListeningService(world, ServerKind::echo, -1, world.config().echoAddress, world.config().echoPort,
                       kMaxRequestBytes, parent) {}

ReplyPlan EchoService::handle(const HttpRequest& request) {
    if (request.method != "GET")
        return served(request, plainPlan(textReply(QStringLiteral("Use GET"), 405)));
    // Taken after the method check, so a refused request uses up no fault count. With an empty
    // code, only faults set for every battery match.
    const ActiveFaults faults = m_world.faults().take(Endpoint::echo, {});
    const QString& ip = m_world.echoIp();
    const HttpReply reply = request.queryValue(QStringLiteral("format")) == QLatin1String("json")
                                ? jsonReply(QJsonObject{{QStringLiteral("ip"), ip}}, faults)
                                : HttpReply::text(ip.toUtf8(), 200);
    return served(request, planFor(reply, faults), faults.names);
}

} // namespace zsim
