#pragma once

#include "sim/listening_service.h"

namespace zsim {

// One module's data port (80 by default) on the module's own address: GET /data, the battery's
// figures, as the app reads them through the module's DNS address.
class ModuleDataPort final : public ListeningService {
    Q_OBJECT
public:
    // Listens on module `index`'s address and the configured data port.
    ModuleDataPort(World& world, int index, QObject* parent = nullptr);

private:
    ReplyPlan handle(const HttpRequest& request) override;
};

} // namespace zsim
