#pragma once

#include "core/app/battery_config.h"
#include "core/telemetry/figures.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <chrono>

class Clock;
class HttpClient;

// What one battery's poll needs besides its configuration object.
struct DashboardPollContext {
    QString baseUrl;
    QString token;
    QString customDns;
    std::chrono::milliseconds timeout{10000};
};

struct DashboardPollResult {
    enum class Kind {
        notSent, // inputs missing or unknown method: flag false, figures and data time kept
        failed,  // the poll went out and brought no usable data: flag false, figures kept
        success,
    } kind = Kind::notSent;
    telemetry::Figures figures;
    QDateTime dataTime;
    // The cloud server refused the request (status 403): its access token is missing or wrong.
    bool accessRefused = false;
};

// Polls one battery of the dashboard: builds its request from the stored configuration,
// sends it, decodes the reply and logs every outcome with the battery's code. Free function
// on purpose: it touches no screen, so it may finish after the screen that started it closed.
QCoro::Task<DashboardPollResult> pollDashboardBattery(HttpClient& http, const Clock& clock,
                                                      StoredBatteryConfig config, int position,
                                                      DashboardPollContext context);
