#include "core/telemetry/dashboard_reply.h"

#include "core/telemetry/protocol.h"

namespace telemetry {

DashboardReplyReading takeDashboardFigures(const QByteArray& body, const QByteArray& contentType,
                                           bool customDns, const QString& uniqueCode, const QDateTime& now) {
    DashboardReplyReading reading;
    const Result<DecodedReply> decoded = decodeReply(body, contentType, true);
    if (!decoded) {
        reading.logLines
            << QStringLiteral("[_fetch] JSON/Processing Error for %1: %2").arg(uniqueCode, decoded.error());
        return reading;
    }
    const QJsonObject replyObject = decoded->value.toObject();
    QJsonObject figures;
    if (customDns) {
        if (decoded->value.isObject() && !replyObject.isEmpty())
            figures = replyObject;
    } else if (decoded->value.isObject()) {
        const QJsonValue sensor = replyObject.value(QLatin1String("sensor"));
        if (sensor.isObject() && !sensor.toObject().isEmpty())
            figures = sensor.toObject();
    }
    if (figures.isEmpty()) {
        reading.logLines << QStringLiteral("[_fetch] Warning: Unexpected %1 data structure for %2: %3")
                                .arg(customDns ? QStringLiteral("Custom DNS")
                                               : QStringLiteral("Direct Server"),
                                     uniqueCode, QString::fromUtf8(body));
        return reading;
    }

    const Result<std::optional<QDateTime>> time = readDataTime(*decoded);
    if (!time) {
        reading.logLines
            << QStringLiteral("[_fetch] JSON/Processing Error for %1: %2").arg(uniqueCode, time.error());
        return reading;
    }
    QDateTime dataTime = time->value_or(now);
    if (dataTime > now.addSecs(10 * 60))
        dataTime = now;

    // Only the integer 2147483647 means "missing"; the decoded reply notes where it was written.
    if (!decoded->missingFigures.isEmpty()) {
        const QStringList figuresPath = customDns ? QStringList() : QStringList{QStringLiteral("sensor")};
        for (auto it = figures.begin(); it != figures.end(); ++it) {
            if (decoded->missingFigures.contains(figuresPath + QStringList{it.key()})) {
                it.value() = 0;
                reading.logLines << QStringLiteral("[_fetch] Sanitized sentinel value for key '%1' in %2")
                                        .arg(it.key(), uniqueCode);
            }
        }
    }
    reading.logLines << QStringLiteral("[_fetch] Success for %1").arg(uniqueCode);
    reading.figures = DashboardFigures{figures, dataTime};
    return reading;
}

} // namespace telemetry
