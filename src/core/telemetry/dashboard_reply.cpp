/*
 * Turns the body of one reply into figures and a data time through a chain of steps: parse, pick
 * the object holding the figures, read the time stamp, replace the missing-value marker, convert.
 * An early exit adds one log line and leaves `figures` unset, so the optional alone tells the
 * caller the outcome. The parsed tree is edited in place, and the conversion comes last so that it
 * sees the edited values.
 */
#include "core/telemetry/dashboard_reply.h"

#include "core/platform/json.h"
#include "core/telemetry/protocol.h"

#include <nlohmann/json.hpp>

namespace telemetry {

DashboardReplyReading takeDashboardFigures(const QByteArray& body, const QByteArray& contentType,
                                           bool customDns, const QString& uniqueCode, const QDateTime& now) {
    DashboardReplyReading reading;
    Result<nlohmann::json> parsed = parseReply(body, contentType, true);
    if (!parsed) {
        reading.logLines
            << QStringLiteral("[_fetch] JSON/Processing Error for %1: %2").arg(uniqueCode, parsed.error());
        return reading;
    }
    nlohmann::json& reply = *parsed;
    // Points into `reply` without copying, so it is valid only as long as `parsed` lives.
    nlohmann::json* figures = nullptr;
    if (reply.is_object()) {
        if (customDns) {
            figures = &reply;
        } else if (const auto sensor = reply.find("sensor"); sensor != reply.end()) {
            figures = &*sensor;
        }
    }
    if (!figures || !figures->is_object() || figures->empty()) {
        reading.logLines << QStringLiteral("[_fetch] Warning: Unexpected %1 data structure for %2: %3")
                                .arg(customDns ? QStringLiteral("Custom DNS")
                                               : QStringLiteral("Direct Server"),
                                     uniqueCode, QString::fromUtf8(body));
        return reading;
    }

    // The time stamp is read from the reply's `ts` alone; a real number is none.
    DecodedReply stamp;
    // For a cloud reply `ts` is looked up beside `sensor`, not inside it.
    if (const auto ts = reply.find("ts"); ts != reply.end()) {
        stamp.value = QJsonObject{{QStringLiteral("ts"), toQJsonValue(*ts)}};
        stamp.realTimeStamp = ts->is_number_float();
    }
    const Result<std::optional<QDateTime>> time = readDataTime(stamp);
    if (!time) {
        reading.logLines
            << QStringLiteral("[_fetch] JSON/Processing Error for %1: %2").arg(uniqueCode, time.error());
        return reading;
    }
    QDateTime dataTime = time->value_or(now);
    // With now at 12:00:00, a stamp of 12:10:00 is kept and 12:10:01 becomes 12:00:00; a past
    // stamp is kept however old it is.
    if (dataTime > now.addSecs(10 * 60))
        dataTime = now;

    // Only the integer 2147483647 means "missing" (2147483647.0 is a real figure).
    for (auto it = figures->begin(); it != figures->end(); ++it) {
        // The type test is needed because the JSON library compares integers and reals by value,
        // so 2147483647.0 would equal the marker too.
        if (it->is_number_integer() && *it == kMissingFigure) {
            *it = 0;
            reading.logLines << QStringLiteral("[_fetch] Sanitized sentinel value for key '%1' in %2")
                                    .arg(QString::fromStdString(it.key()), uniqueCode);
        }
    }
    reading.logLines << QStringLiteral("[_fetch] Success for %1").arg(uniqueCode);
    reading.figures = DashboardFigures{Figures::fromJson(*figures), dataTime};
    return reading;
}

} // namespace telemetry
