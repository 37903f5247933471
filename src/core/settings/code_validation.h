#pragma once

#include "core/platform/deployment_settings.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>

class HttpClient;
struct HttpReply;

// What the cloud server said about a battery code. Every call yields one, whatever went wrong.
struct CodeValidationResult {
    bool isValid = false; // true only when the server declared the code valid
    QString message;      // for the user: the server's message or what went wrong

    bool operator==(const CodeValidationResult&) const = default;
};

// What a reply of the code check says: the body decoded by the charset of its Content-Type, then
// for status 200 a JSON object whose `valid` is true or the text "true" in any letter case and
// whose `message` is the text shown (a number or a boolean as printed; absent or null: "Unknown
// server response"). Another status gives "Server error {status}"; a body that does not decode
// or is no JSON object an "Unexpected error: ..." with the reason. Logs the reply as text (and
// the reason of an unexpected error) with the deployment's token and cloud address masked.
CodeValidationResult readCodeValidationReply(const HttpReply& reply, const DeploymentSettings& deployment);

// How long the server has to answer a code check.
inline constexpr std::chrono::milliseconds kCodeValidationTimeout{10000};

// Asks the cloud server's code check whether it knows `code` (already trimmed), at the
// deployment's own cloud address (a stored baseUrl does not change it) with the deployment's
// access token. Never fails: a reply that is late, refused, malformed or not 200 becomes a result
// with isValid false and a message saying why. Neither the address nor the token reaches a log
// line.
QCoro::Task<CodeValidationResult>
validateUniqueCode(HttpClient& http, DeploymentSettings deployment, QString code,
                   std::chrono::milliseconds timeout = kCodeValidationTimeout);
