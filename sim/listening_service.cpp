/*
 * Connects one HTTP listener to one service. Each request the listener hands over enters through
 * dispatch(), which answers a rejected one itself and passes the rest to the subclass's handle().
 * The resulting plan goes through served(), which gives it to the world with the service's kind
 * and battery before it is returned to the listener.
 */
#include "sim/listening_service.h"

#include "sim/http_listener.h"
#include "sim/reply_builder.h"
#include "sim/world.h"

namespace zsim {

// The address and port are only stored here; they reach the listener when listen() is called.
ListeningService::ListeningService(World& world, ServerKind kind, int batteryIndex,
                                   const QHostAddress& address, quint16 port, qint64 maxBodyBytes,
                                   QObject* parent)
    : QObject(parent), m_world(world), m_kind(kind), m_batteryIndex(batteryIndex), m_address(address),
      m_port(port), m_listener(new HttpListener([this](const HttpRequest& r) { return dispatch(r); }, this)) {
    m_listener->setMaxBodyBytes(maxBodyBytes);
}

ListeningService::~ListeningService() = default;

tl::expected<void, QString> ListeningService::listen() {
    return m_listener->listen(m_address, m_port);
}

void ListeningService::close() {
    m_listener->close();
}

quint16 ListeningService::port() const {
    return m_listener->port();
}

HttpReply ListeningService::errorReply(const QString& message, int status) const {
    return textReply(message, status);
}

ReplyPlan ListeningService::served(const HttpRequest& request, int batteryIndex, const QString& code,
                                   ReplyPlan plan, const QStringList& faultNames) {
    return m_world.served(m_kind, request, batteryIndex, code, std::move(plan), faultNames);
}

ReplyPlan ListeningService::served(const HttpRequest& request, ReplyPlan plan,
                                   const QStringList& faultNames) {
    // A service without a battery has index -1, which must not be looked up, so its requests go on
    // with an empty code.
    const QString code = m_batteryIndex >= 0 ? m_world.batteryCode(m_batteryIndex) : QString();
    return served(request, m_batteryIndex, code, std::move(plan), faultNames);
}

ReplyPlan ListeningService::dispatch(const HttpRequest& request) {
    // Such a request never reaches handle(), and it takes no faults: plainPlan() leaves the plan
    // at its defaults.
    if (request.rejectStatus != 0)
        return served(request, plainPlan(errorReply(request.rejectReason, request.rejectStatus)));
    return handle(request);
}

} // namespace zsim
