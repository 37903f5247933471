#pragma once

#include "sim/listening_service.h"

#include <QJsonObject>

class QDateTime;

namespace zsim {

class ControlApi;
enum class Endpoint;

// The vendor's cloud server: each battery's figures (GET /data.php) and BMS parameters
// (GET /para.php), the battery code check (GET /validate_code.php), notification rule deletion
// (POST /api/delete_rule.php), all four behind the token, and the firmware manifest and image
// (GET /ota/...). Requests under /_sim go to the control API on the same port.
class CloudServer final : public ListeningService {
    Q_OBJECT
public:
    // Listens on the configured cloud address and port.
    CloudServer(World& world, ControlApi& control, QObject* parent = nullptr);

    // The data reply for battery `index` as it would be served now (no faults).
    QJsonObject dataPayload(int index);

private:
    ReplyPlan handle(const HttpRequest& request) override;
    HttpReply errorReply(const QString& message, int status) const override; // {"error": message}
    ReplyPlan sensorReply(const HttpRequest& request, Endpoint endpoint);
    ReplyPlan validateCode(const HttpRequest& request);
    ReplyPlan deleteRule(const HttpRequest& request);
    ReplyPlan firmwareFile(const HttpRequest& request);
    bool tokenOk(const HttpRequest& request) const;
    QJsonObject payload(int index, const QDateTime& figuresTime, const QDateTime& dataTime);

    ControlApi& m_control;
};

} // namespace zsim
