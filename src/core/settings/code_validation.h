#pragma once

#include "core/platform/deployment_settings.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>

class HttpClient;

// What the cloud server said about a battery code. Every call yields one, whatever went wrong.
struct CodeValidationResult {
    bool isValid = false; // true only when the server declared the code valid
    QString message;      // for the user: the server's message or what went wrong

    bool operator==(const CodeValidationResult&) const = default;
};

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
