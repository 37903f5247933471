#pragma once

#include <QObject>
#include <QString>
#include <tl/expected.hpp>

namespace zsim {

class HttpListener;
class World;
struct HttpRequest;
struct ReplyPlan;

// One module's data port (80 by default) on the module's own address: GET /data, the battery's
// figures, as the app reads them through the module's DNS address.
class ModuleDataPort final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModuleDataPort)
public:
    ModuleDataPort(World& world, int index, QObject* parent = nullptr);
    ~ModuleDataPort() override;

    // Listens on module `index`'s address and the configured data port.
    tl::expected<void, QString> listen();
    quint16 port() const; // 0 while closed

private:
    ReplyPlan handle(const HttpRequest& request);

    World& m_world;
    int m_index;
    HttpListener* m_listener;
};

} // namespace zsim
