/*
 * Fetches a battery's record from the cloud server and reads single members out of it as text.
 * lookupCloudData() fails only when the request itself fails; a reply comes back as a CloudLookup
 * whatever its status, so a caller tests the status and then whether `object` is set before
 * handing it to memberText().
 */
#include "core/maintenance/cloud_lookup.h"

#include "core/platform/deployment_settings.h"
#include "core/platform/http_client.h"
#include "core/platform/json.h"
#include "core/telemetry/protocol.h"

#include <QUrl>
#include <nlohmann/json.hpp>

namespace maintenance {

namespace {
constexpr qint64 kMaxReplyBytes = 1024 * 1024;

QString percentEncoded(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
} // namespace

QCoro::Task<Result<CloudLookup>> lookupCloudData(HttpClient& http, const DeploymentSettings& deployment,
                                                 QString uniqueCode, std::chrono::milliseconds timeout) {
    // Values percent-encoded: a code holding "&" or "#" reaches the server as stored.
    const QUrl url(deployment.cloudUrl + QLatin1String("/data.php?token=") +
                   percentEncoded(deployment.serverToken) + QLatin1String("&unique_code=") +
                   percentEncoded(uniqueCode));
    const QString token = deployment.serverToken;
    const Result<HttpReply, HttpFailure> reply = co_await http.get(url, timeout, kMaxReplyBytes);
    if (!reply) {
        QString reason = reply.error().text;
        // QString::replace() finds an empty search text at every position, so an empty token would
        // scatter asterisks through the reason.
        if (!token.isEmpty())
            reason.replace(token, QStringLiteral("***"));
        co_return failure(reason);
    }
    CloudLookup lookup{reply->status, std::nullopt};
    if (reply->status != 200)
        co_return lookup;
    // A 200 reply whose body does not decode, or decodes to something other than an object, leaves
    // `object` empty and is no error.
    if (const Result<telemetry::DecodedReply> decoded =
            telemetry::decodeReply(reply->body, reply->contentType, false);
        decoded && decoded->value.isObject())
        lookup.object = decoded->value.toObject();
    co_return lookup;
}

std::optional<QString> memberText(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (value.isString())
        return value.toString();
    return jsonTextForLog(fromQJsonValue(value));
}

} // namespace maintenance
