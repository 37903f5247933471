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

// A module in setup mode, as the app reaches it on the module's own Wi-Fi network: GET / shows
// the credentials form, POST /wifi_save takes the home network's SSID and password.
class SetupModule final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetupModule)
public:
    explicit SetupModule(World& world, QObject* parent = nullptr);
    ~SetupModule() override;

    // Listens on the configured setup address and port.
    tl::expected<void, QString> listen();
    void close();
    quint16 port() const; // 0 while closed

Q_SIGNALS:
    // The module took credentials (emitted before the reply goes out).
    void wifiCredentialsSaved(const QString& ssid, const QString& password);

private:
    ReplyPlan handle(const HttpRequest& request);
    ReplyPlan save(const HttpRequest& request, const ActiveFaults& faults);

    World& m_world;
    HttpListener* m_listener;
};

} // namespace zsim
