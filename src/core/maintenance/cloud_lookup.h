#pragma once

#include "core/platform/result.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <chrono>
#include <optional>

class HttpClient;
struct DeploymentSettings;

namespace maintenance {

// A battery's record on the cloud server (GET /data.php on the built-in address), as the
// upgrade screen and the remote check read the module's addresses from it.
struct CloudLookup {
    int status = 0;
    std::optional<QJsonObject> object; // the body when it decodes to a JSON object
};

// The error is the reason the request brought no reply, for a log line; it never holds the token.
QCoro::Task<Result<CloudLookup>> lookupCloudData(HttpClient& http, const DeploymentSettings& deployment,
                                                 QString uniqueCode, std::chrono::milliseconds timeout);

// The text form of a member: a string as it is, a number or a boolean as usually printed;
// none for an absent or null member.
std::optional<QString> memberText(const QJsonObject& object, const QString& key);

} // namespace maintenance
