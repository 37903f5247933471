// A reply of the cloud server's code check (validate_code.php) as readCodeValidationReply reads it:
// the result the settings screen shows and the console lines, which never hold the access token
// or the cloud address.
//
// The first byte chooses the Content-Type header as in the reply_decoder target (bits 0-2; 7: the
// header is the text up to the first line break, the body what follows) and the status (bits
// 3-4: 0 and 1 status 200, 2 status 404, 3 the next two bytes, big-endian); the rest is the body.
// Seeds stay readable: 'A' is a 200 reply in UTF-8, 'Q' a 404 reply in UTF-8, 'G' a 200 reply
// whose header line comes first.
#include "core/platform/http_client.h"
#include "core/platform/json.h"
#include "core/settings/code_validation.h"
#include "core/telemetry/protocol.h"
#include "fuzz_support.h"

#include <array>
#include <nlohmann/json.hpp>

namespace {

// The seeds hold both, so that the fuzzer moves them around in replies.
const QString kToken = QStringLiteral("zlvn-0042-secret");
const QString kCloudUrl = QStringLiteral("http://127.0.0.1:8086");

QStringList& logLines() {
    static QStringList lines;
    return lines;
}

void captureLogs() {
    static const bool installed = [] {
        qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { logLines() << message; });
        return true;
    }();
    Q_UNUSED(installed);
    logLines().clear();
}

// No line holds the token or the address, nor a piece of the token that came from a whole one:
// a piece of 6 characters or more may appear only where the server wrote it without the rest.
void checkNoSecrets(const QString& decoded) {
    QString masked = decoded;
    masked.replace(kToken, QStringLiteral("***"));
    for (const QString& line : logLines()) {
        FUZZ_CHECK(!line.contains(kToken) && !line.contains(kCloudUrl), line);
        for (qsizetype length = 6; length < kToken.size(); ++length)
            for (qsizetype from = 0; from + length <= kToken.size(); ++from) {
                const QString piece = kToken.mid(from, length);
                FUZZ_CHECK(!line.contains(piece) || masked.contains(piece),
                           piece + QLatin1String(" in ") + line);
            }
    }
}

// The text form of a member: a string as it is, anything else as JSON prints it.
QString textForm(const nlohmann::json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : jsonTextForLog(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    captureLogs();
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    std::size_t at = 1;
    int status = 200;
    switch ((selector >> 3) & 0x03) {
    case 2:
        status = 404;
        break;
    case 3:
        if (size < 3)
            return 0;
        status = (data[1] << 8) | data[2];
        at = 3;
        break;
    default:
        break;
    }
    HttpReply reply{status, fuzz::bytes(data + at, size - at), {}};
    if ((selector & 0x07) == 7) {
        const qsizetype lineEnd = reply.body.indexOf('\n');
        reply.contentType = lineEnd < 0 ? reply.body : reply.body.left(lineEnd);
        reply.body = lineEnd < 0 ? QByteArray() : reply.body.mid(lineEnd + 1);
    } else {
        reply.contentType = fuzz::kContentTypes[selector & 0x07];
    }
    DeploymentSettings deployment;
    deployment.cloudUrl = kCloudUrl;
    deployment.serverToken = kToken;

    const CodeValidationResult result = readCodeValidationReply(reply, deployment);
    const QString unexpected = QStringLiteral("Unexpected error: ");
    const QString exception = QStringLiteral("🔴 Exception: ");
    // Every unexpected error is logged once with the reason the user sees.
    const auto checkUnexpected = [&](qsizetype line) {
        FUZZ_CHECK(!result.isValid && result.message.startsWith(unexpected), result.message);
        FUZZ_CHECK(logLines().size() == line + 1 &&
                       logLines().at(line) == exception + result.message.mid(unexpected.size()),
                   logLines().join(u'\n'));
    };

    const Result<QString> text = telemetry::decodeReplyText(reply.body, reply.contentType);
    if (!text) {
        checkUnexpected(0);
        FUZZ_CHECK(result.message == unexpected + text.error(), result.message);
        return 0;
    }
    checkNoSecrets(*text);
    // The reply is logged first, as text.
    QString logged = *text;
    logged.replace(kToken, QStringLiteral("***")).replace(kCloudUrl, QStringLiteral("<cloud server>"));
    FUZZ_CHECK(!logLines().isEmpty() &&
                   logLines().first() == QStringLiteral("🟢 HTTP %1 → ").arg(status) + logged,
               logLines().join(u'\n'));

    if (status != 200) {
        FUZZ_CHECK(result == (CodeValidationResult{false, QStringLiteral("Server error %1").arg(status)}),
                   result.message);
        FUZZ_CHECK(logLines().size() == 1, logLines().join(u'\n'));
        return 0;
    }
    const Result<nlohmann::json> json = parseJson(text->toUtf8());
    if (!json || !json->is_object()) {
        checkUnexpected(1);
        return 0;
    }
    FUZZ_CHECK(logLines().size() == 1, logLines().join(u'\n'));
    // Valid only when the server said true, as a boolean or as a text in any letter case.
    const auto valid = json->find("valid");
    const bool isValid =
        valid != json->end() && ((valid->is_boolean() && valid->get<bool>()) ||
                                 (!valid->is_null() && textForm(*valid).toLower() == QLatin1String("true")));
    FUZZ_CHECK(result.isValid == isValid, result.message);
    const auto message = json->find("message");
    const QString expected = message == json->end() || message->is_null()
                                 ? QStringLiteral("Unknown server response")
                                 : textForm(*message);
    FUZZ_CHECK(result.message == expected, result.message + QLatin1String(" != ") + expected);
    return 0;
}
