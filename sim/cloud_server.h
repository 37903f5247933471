#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <tl/expected.hpp>

class QDateTime;

namespace zsim {

class ControlApi;
class HttpListener;
class World;
struct HttpRequest;
struct ReplyPlan;

// The vendor's cloud server: each battery's figures (GET /data.php) and BMS parameters
// (GET /para.php), the battery code check (GET /validate_code.php), notification rule deletion
// (POST /api/delete_rule.php), all four behind the token, and the firmware manifest and image
// (GET /ota/...). Requests under /_sim go to the control API on the same port.
class CloudServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CloudServer)
public:
    CloudServer(World& world, ControlApi& control, QObject* parent = nullptr);
    ~CloudServer() override;

    // Listens on the configured cloud address and port.
    tl::expected<void, QString> listen();
    void close();
    quint16 port() const; // 0 while closed

    // The data reply for battery `index` as it would be served now (no faults).
    QJsonObject dataPayload(int index);

private:
    ReplyPlan handle(const HttpRequest& request);
    ReplyPlan data(const HttpRequest& request);
    ReplyPlan parameters(const HttpRequest& request);
    ReplyPlan validateCode(const HttpRequest& request);
    ReplyPlan deleteRule(const HttpRequest& request);
    ReplyPlan firmwareFile(const HttpRequest& request);
    bool tokenOk(const HttpRequest& request) const;
    QJsonObject payload(int index, const QDateTime& figuresTime, const QDateTime& dataTime);

    World& m_world;
    ControlApi& m_control;
    HttpListener* m_listener;
};

} // namespace zsim
