#include "core/settings/code_validation.h"

#include "core/platform/http_client.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "core/telemetry/protocol.h"

#include <QUrl>
#include <nlohmann/json.hpp>

namespace {

// A code check answers with a few dozen bytes; anything far beyond is not a code check's reply.
constexpr qint64 kMaxReplyBody = 64 * 1024;

// What a server that never answered is taken to have said.
constexpr int kTimeoutStatus = 500;
const char kTimeoutBody[] = R"({"valid": false, "message": "Request timed out."})";

QString percentEncoded(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Failure texts of the HTTP client and the JSON reader never quote the address; this keeps it so
// should one ever do, since the address carries the token.
QString withoutSecrets(QString text, const DeploymentSettings& deployment) {
    if (!deployment.serverToken.isEmpty())
        text.replace(deployment.serverToken, QStringLiteral("***"));
    if (!deployment.cloudUrl.isEmpty())
        text.replace(deployment.cloudUrl, QStringLiteral("<cloud server>"));
    return text;
}

// The text form of a member: a string as it is, a number or a boolean as usually printed.
QString textForm(const nlohmann::json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string&>());
    return jsonTextForLog(value);
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

CodeValidationResult unexpectedError(const QString& error) {
    ZLOG(lcSettings, QStringLiteral("🔴 Exception: %1").arg(error));
    return {false, QStringLiteral("Unexpected error: %1").arg(error)};
}

} // namespace

CodeValidationResult readCodeValidationReply(const HttpReply& reply, const DeploymentSettings& deployment) {
    const Result<QString> text = telemetry::decodeReplyText(reply.body, reply.contentType);
    if (!text)
        return unexpectedError(text.error());
    ZLOG(lcSettings,
         QStringLiteral("🟢 HTTP %1 → %2").arg(reply.status).arg(withoutSecrets(*text, deployment)));
    if (reply.status != 200)
        return {false, QStringLiteral("Server error %1").arg(reply.status)};
    // Masked before the reasons are shortened: a cut through the token would leave a piece of it.
    const Result<nlohmann::json> json = parseJson(text->toUtf8(), [&deployment](QString reason) {
        return withoutSecrets(std::move(reason), deployment);
    });
    if (!json)
        return unexpectedError(json.error());
    if (!json->is_object())
        return unexpectedError(QStringLiteral("the reply is not a JSON object: %1")
                                   .arg(withoutSecrets(jsonTextForLog(*json), deployment).left(200)));
    CodeValidationResult result;
    if (const nlohmann::json* valid = member(*json, "valid"))
        result.isValid = (valid->is_boolean() && valid->get<bool>()) ||
                         textForm(*valid).toLower() == QLatin1String("true");
    const nlohmann::json* message = member(*json, "message");
    result.message = message ? textForm(*message) : QStringLiteral("Unknown server response");
    return result;
}

QCoro::Task<CodeValidationResult> validateUniqueCode(HttpClient& http, DeploymentSettings deployment,
                                                     QString code, std::chrono::milliseconds timeout) {
    ZLOG(lcSettings, QStringLiteral("🟠 Validating code: '%1'").arg(code));
    // Both values percent-encoded: a code holding "&", "#" or "+" reaches the server as typed.
    const QUrl url(deployment.cloudUrl + QLatin1String("/validate_code.php?token=") +
                   percentEncoded(deployment.serverToken) + QLatin1String("&code=") + percentEncoded(code));
    Result<HttpReply, HttpFailure> reply = co_await http.get(url, timeout, kMaxReplyBody);
    if (!reply && reply.error().kind == HttpError::timeout) {
        ZLOG(lcSettings, QStringLiteral("🔴 Validation timeout"));
        reply = HttpReply{kTimeoutStatus, QByteArray(kTimeoutBody), QByteArrayLiteral("application/json")};
    }
    if (!reply && reply.error().kind == HttpError::socket) {
        ZLOG(lcSettings, QStringLiteral("🔴 Network error: no network or name resolution unavailable (%1)")
                             .arg(withoutSecrets(reply.error().text, deployment)));
        co_return CodeValidationResult{
            false, QStringLiteral("Network error: please check your internet connection.")};
    }
    if (!reply)
        co_return unexpectedError(withoutSecrets(reply.error().text, deployment));
    co_return readCodeValidationReply(*reply, deployment);
}
