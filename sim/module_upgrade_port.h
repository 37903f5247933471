#pragma once

#include "sim/listening_service.h"

namespace zsim {

struct ActiveFaults;

// One module's upgrade port (7000 by default) on the module's own address: GET /data as on the
// data port, and the raw firmware upload POST /ota, after which the module reports the image's
// version.
class ModuleUpgradePort final : public ListeningService {
    Q_OBJECT
public:
    // Listens on module `index`'s address and the configured upgrade port.
    ModuleUpgradePort(World& world, int index, QObject* parent = nullptr);

Q_SIGNALS:
    // The module took an image and now reports `version` (emitted before the reply goes out).
    void firmwareUploaded(int index, const QString& version);

private:
    ReplyPlan handle(const HttpRequest& request) override;
    ReplyPlan upload(const HttpRequest& request, const ActiveFaults& faults);
    QString versionAfter(const QByteArray& image) const;
};

} // namespace zsim
