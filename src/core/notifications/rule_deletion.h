#pragma once

#include "core/platform/deployment_settings.h"

#include <QCoro/QCoroTask>
#include <chrono>

class HttpClient;

// Asks the cloud server (the deployment's built-in address, not baseUrl) to delete its copy of a
// rule: POST /api/delete_rule.php?token=... with the JSON body {"ruleId": id}. True only when
// the reply is a JSON object whose `success` is the boolean true; every failure is logged as
// "[Rule Delete Error] {error}" (never with the token) and gives false.
QCoro::Task<bool> sendDeleteRuleToServer(HttpClient& http, DeploymentSettings deployment, qint64 ruleId,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
