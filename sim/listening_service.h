#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <tl/expected.hpp>

namespace zsim {

class HttpListener;
class World;
enum class ServerKind;
struct HttpReply;
struct HttpRequest;
struct ReplyPlan;

// What every service of the simulator has: the world it answers from and a listener on its
// configured address and port. A request the listener refused (head or body over its cap, not
// HTTP/1.x) is answered here with the service's error reply and logged; every other request goes
// to the service's handle().
class ListeningService : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListeningService)
public:
    ~ListeningService() override;

    // Listens on the configured address and port.
    tl::expected<void, QString> listen();
    void close();
    quint16 port() const; // 0 while closed

protected:
    // The request body cap of every service but the modules' upgrade port.
    static constexpr qint64 kMaxRequestBytes = 64 * 1024;

    // A service of `kind` for battery `batteryIndex` (a module's; -1 for the others) on
    // `address`:`port`, reading request bodies up to `maxBodyBytes`.
    ListeningService(World& world, ServerKind kind, int batteryIndex, const QHostAddress& address,
                     quint16 port, qint64 maxBodyBytes, QObject* parent);

    // Answers a request the listener read in full.
    virtual ReplyPlan handle(const HttpRequest& request) = 0;
    // The reply to a request the service refuses: one line of text unless the service says otherwise.
    virtual HttpReply errorReply(const QString& message, int status) const;

    // Logs `request` as served by this service about battery `batteryIndex` (-1 for none) with
    // its `code`, and returns `plan`.
    ReplyPlan served(const HttpRequest& request, int batteryIndex, const QString& code, ReplyPlan plan,
                     const QStringList& faultNames = {});
    // The same about the service's own battery, if it has one.
    ReplyPlan served(const HttpRequest& request, ReplyPlan plan, const QStringList& faultNames = {});

    int batteryIndex() const { return m_batteryIndex; }

    World& m_world;

private:
    ReplyPlan dispatch(const HttpRequest& request);

    ServerKind m_kind;
    int m_batteryIndex;
    QHostAddress m_address;
    quint16 m_port;
    HttpListener* m_listener;
};

} // namespace zsim
