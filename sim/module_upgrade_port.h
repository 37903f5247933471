#pragma once

#include <QObject>
#include <QString>
#include <tl/expected.hpp>

namespace zsim {

class HttpListener;
class World;
struct ActiveFaults;
struct HttpRequest;
struct ReplyPlan;

// One module's upgrade port (7000 by default) on the module's own address: GET /data as on the
// data port, and the raw firmware upload POST /ota, after which the module reports the image's
// version.
class ModuleUpgradePort final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModuleUpgradePort)
public:
    ModuleUpgradePort(World& world, int index, QObject* parent = nullptr);
    ~ModuleUpgradePort() override;

    // Listens on module `index`'s address and the configured upgrade port.
    tl::expected<void, QString> listen();
    quint16 port() const; // 0 while closed

Q_SIGNALS:
    // The module took an image and now reports `version` (emitted before the reply goes out).
    void firmwareUploaded(int index, const QString& version);

private:
    ReplyPlan handle(const HttpRequest& request);
    ReplyPlan upload(const HttpRequest& request, const ActiveFaults& faults);
    QString versionAfter(const QByteArray& image) const;

    World& m_world;
    int m_index;
    HttpListener* m_listener;
};

} // namespace zsim
