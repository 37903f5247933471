#pragma once

#include <QObject>
#include <QString>
#include <tl/expected.hpp>

namespace zsim {

class HttpListener;
class World;
struct HttpRequest;
struct ReplyPlan;

// The public IP echo service: GET /?format=json answers {"ip": "<echo IP>"}, any other GET
// the bare address.
class EchoService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EchoService)
public:
    explicit EchoService(World& world, QObject* parent = nullptr);
    ~EchoService() override;

    // Listens on the configured echo address and port.
    tl::expected<void, QString> listen();
    void close();
    quint16 port() const; // 0 while closed

private:
    ReplyPlan handle(const HttpRequest& request);

    World& m_world;
    HttpListener* m_listener;
};

} // namespace zsim
