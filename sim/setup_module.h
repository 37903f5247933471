#pragma once

#include "sim/listening_service.h"

namespace zsim {

struct ActiveFaults;

// A module in setup mode, as the app reaches it on the module's own Wi-Fi network: GET / shows
// the credentials form, POST /wifi_save takes the home network's SSID and password.
class SetupModule final : public ListeningService {
    Q_OBJECT
public:
    explicit SetupModule(World& world, QObject* parent = nullptr);

Q_SIGNALS:
    // The module took credentials (emitted before the reply goes out).
    void wifiCredentialsSaved(const QString& ssid, const QString& password);

private:
    ReplyPlan handle(const HttpRequest& request) override;
    ReplyPlan save(const HttpRequest& request, const ActiveFaults& faults);
};

} // namespace zsim
