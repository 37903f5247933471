#pragma once

#include "core/telemetry/figures.h"
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>
#include <chrono>
#include <optional>

class Clock;
class HttpClient;

// What one detail poll needs besides the battery's configuration object.
struct DetailPollContext {
    QString baseUrl;
    QString token;
    std::chrono::milliseconds timeout{5000};
};

// The outcome of one detail poll, to be applied to the page state in one step.
struct DetailPollResult {
    enum class Kind {
        notSent, // configuration incomplete: not valid, not connected, everything else kept
        failed,  // no usable reply (status, time-out, bad body): not valid, not connected, rest kept
        replied, // a JSON object came back: every member below applies
    } kind = Kind::notSent;

    QString timestampText;
    std::optional<QDateTime> dataTime; // the reply's `ts` read as a time, when it held one
    QString lastUpdateText;
    QString localIp;
    // Present only when the reply had a `sensor` object: the firmware versions it names.
    std::optional<QString> latestFirmwareVersion;
    bool firmwareUpdateAvailable = false;
    telemetry::Figures figures; // replaces the page's figures, also when not valid
    // Texts of the figure object that are no figures, empty unless texts: the upgrade screen's
    // file (`latest_firmware_file`) and when the module last reported (`last_update`).
    QString latestFirmwareFile;
    QString figuresLastUpdate;
    bool valid = false;
    bool connected = false;
    QString currentFirmwareVersion;
};

// The address of the detail poll for a configuration, or none (with the log line saying why).
// Exposed for the address rules' tests.
std::optional<QString> detailRequestUrl(const QJsonObject& batteryConfig, const DetailPollContext& context,
                                        qint64 refreshMs, bool log);

// The parameter page's address for a configuration (no port for a module), or none.
std::optional<QString> parameterRequestUrl(const QJsonObject& batteryConfig, const DetailPollContext& context,
                                           qint64 refreshMs);

// Reads a 200 reply body into a result (kind replied or failed), logging as the poll does.
DetailPollResult readDetailReply(const QByteArray& body, const QByteArray& contentType, bool customDns,
                                 const QString& loggedUrl);

// One poll of the detail page: builds the request, sends it, reads the reply, logs every
// outcome. Touches no page, so it may finish after the page that started it closed.
QCoro::Task<DetailPollResult> pollDetailBattery(HttpClient& http, const Clock& clock,
                                                QJsonObject batteryConfig, DetailPollContext context);
