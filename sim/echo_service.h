#pragma once

#include "sim/listening_service.h"

namespace zsim {

// The public IP echo service: GET /?format=json answers {"ip": "<echo IP>"}, any other GET
// the bare address.
class EchoService final : public ListeningService {
    Q_OBJECT
public:
    explicit EchoService(World& world, QObject* parent = nullptr);

private:
    ReplyPlan handle(const HttpRequest& request) override;
};

} // namespace zsim
