/*
 * Sends one rule deletion to the cloud server and reduces the outcome to a bool. The token travels
 * in the query and the id in a JSON body; the reply is decoded to text, parsed and checked to be
 * an object before `success` is read. An error on the way ends the coroutine through fail().
 */
#include "core/notifications/rule_deletion.h"

#include "core/platform/http_client.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "core/telemetry/protocol.h"

#include <QUrl>
#include <nlohmann/json.hpp>

namespace {

constexpr qint64 kMaxReplyBody = 64 * 1024;

// The check for an empty token matters: replacing an empty string would match between the
// characters and scatter the mask through the text.
QString withoutToken(QString text, const DeploymentSettings& deployment) {
    if (!deployment.serverToken.isEmpty())
        text.replace(deployment.serverToken, QStringLiteral("***"));
    return text;
}

bool fail(const QString& error, const DeploymentSettings& deployment) {
    ZLOG(lcNotifications, QStringLiteral("[Rule Delete Error] %1").arg(withoutToken(error, deployment)));
    return false;
}

} // namespace

QCoro::Task<bool> sendDeleteRuleToServer(HttpClient& http, DeploymentSettings deployment, qint64 ruleId,
                                         std::chrono::milliseconds timeout) {
    // Percent-encoding keeps a '&' or '+' in the token from being read as query syntax: "a&b" is
    // sent as "a%26b".
    const QUrl url(deployment.cloudUrl + QLatin1String("/api/delete_rule.php?token=") +
                   QString::fromLatin1(QUrl::toPercentEncoding(deployment.serverToken)));
    const QByteArray body = QByteArrayLiteral("{\"ruleId\":") + QByteArray::number(ruleId) + '}';
    const auto reply =
        co_await http.post(url, body, QByteArrayLiteral("application/json"), timeout, kMaxReplyBody);
    if (!reply)
        co_return fail(reply.error().text, deployment);
    const Result<QString> text = telemetry::decodeReplyText(reply->body, reply->contentType);
    if (!text)
        co_return fail(text.error(), deployment);
    const Result<nlohmann::json> json = parseJson(text->toUtf8());
    if (!json)
        co_return fail(json.error(), deployment);
    if (!json->is_object())
        co_return fail(
            QStringLiteral("the reply is not a JSON object: %1").arg(jsonTextForLog(*json).left(200)),
            deployment);
    // A missing key, the string "true" and the number 1 count as not deleted.
    const auto success = json->find("success");
    co_return success != json->end() && success->is_boolean() && success->get<bool>();
}
