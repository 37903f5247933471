/*
 * Builds the request address for a battery's configuration, sends it and turns the reply into one
 * DetailPollResult. A poll enters at pollDetailBattery, which gets its address from
 * detailRequestUrl, waits for the HTTP reply and hands a 200 body to readDetailReply. The
 * functions share no state, so overlapping polls cannot mix their results. What went wrong travels
 * in the result's kind and in the log, while the address for the parameter page is built on its
 * own path, without logging.
 */
#include "core/detail/detail_fetch.h"

#include "core/app/battery_config.h"
#include "core/detail/detail_format.h"
#include "core/platform/clock.h"
#include "core/platform/http_client.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "core/telemetry/protocol.h"

#include <QJsonValue>
#include <QLocale>
#include <QUrl>

namespace {
// A scalar as text (a number in its shortest form, null as empty); none for objects and lists.
std::optional<QString> scalarText(const QJsonValue& v) {
    // Missing and null are readable here, as empty text, so a reply that names no version does not
    // end up in the error branch of readDetailReply.
    if (v.isUndefined() || v.isNull())
        return QString();
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // The number 2.0 gives "2" and 1.10 gives "1.1", while the text "1.10" keeps its last zero.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    return std::nullopt;
}

// A reply carries the battery's figures when it names its charge or its voltage.
bool carriesFigures(const telemetry::Figures& figures) {
    // One of the two is enough for a valid reply; being connected asks for both and for the
    // current as well.
    return figures.has(telemetry::FigureId::stateOfCharge) || figures.has(telemetry::FigureId::totalVoltage);
}
} // namespace

std::optional<QString> detailRequestUrl(const QJsonObject& config, const DetailPollContext& context,
                                        qint64 refreshMs, bool log) {
    // An empty optional equals neither method, so a configuration without a readable method falls
    // through to the last error below.
    const std::optional<ConnectionMethod> method = pollMethodOf(config);
    const QString uniqueCode = textMember(config, QLatin1String("uniqueCode"));
    if (method == ConnectionMethod::directServer) {
        if (uniqueCode.isEmpty() || context.baseUrl.isEmpty()) {
            if (log)
                ZLOG(lcDetail, QStringLiteral("Error: Direct Server configuration missing Unique Code, "
                                              "Secret Token, or Base URL."));
            return std::nullopt;
        }
        const QString url = telemetry::cloudDataUrl(context.baseUrl, context.token, uniqueCode, refreshMs);
        if (log) {
            // The address carries the token, so it goes through redactToken before it reaches the
            // log.
            ZLOG(lcDetail, QStringLiteral("Attempting Direct Server fetch from URL: %1")
                               .arg(telemetry::redactToken(url)));
            ZLOG(lcDetail, QStringLiteral("Base URL: %1, Unique Code: %2").arg(context.baseUrl, uniqueCode));
        }
        return url;
    }
    if (method == ConnectionMethod::customDNS) {
        const QString dnsUrl = textMember(config, QLatin1String("dnsUrl"));
        if (dnsUrl.isEmpty()) {
            if (log)
                ZLOG(lcDetail, QStringLiteral("Error: Custom DNS URL not configured for this battery."));
            return std::nullopt;
        }
        // The normalised form is used for both the request and the log, so the log shows the
        // address base that was really asked.
        const QString normalized = telemetry::normalizeDnsAddress(dnsUrl);
        const QString url = telemetry::moduleDetailDataUrl(normalized, refreshMs);
        if (log) {
            ZLOG(lcDetail,
                 QStringLiteral("Attempting Custom DNS fetch from URL: %1").arg(telemetry::redactToken(url)));
            ZLOG(lcDetail, QStringLiteral("Custom DNS URL: %1").arg(normalized));
        }
        return url;
    }
    if (log)
        ZLOG(lcDetail, QStringLiteral("Error: Unknown connection method configured for this battery."));
    return std::nullopt;
}

std::optional<QString> parameterRequestUrl(const QJsonObject& config, const DetailPollContext& context,
                                           qint64 refreshMs) {
    const std::optional<ConnectionMethod> method = pollMethodOf(config);
    if (method == ConnectionMethod::directServer) {
        const QString uniqueCode = textMember(config, QLatin1String("uniqueCode"));
        if (uniqueCode.isEmpty())
            return std::nullopt;
        return telemetry::cloudParametersUrl(context.baseUrl, context.token, uniqueCode, refreshMs);
    }
    if (method == ConnectionMethod::customDNS) {
        const QString dnsUrl = textMember(config, QLatin1String("dnsUrl"));
        if (dnsUrl.isEmpty())
            return std::nullopt;
        // The module's address comes from moduleDataUrl here and from moduleDetailDataUrl in the
        // detail poll; the two are not interchangeable.
        return telemetry::moduleDataUrl(telemetry::normalizeDnsAddress(dnsUrl), refreshMs);
    }
    return std::nullopt;
}

DetailPollResult readDetailReply(const QByteArray& body, const QByteArray& contentType, bool customDns,
                                 const QString& loggedUrl) {
    DetailPollResult result;
    // The kind stays failed until the last step, so an early return through fail already carries
    // the right outcome. Those returns all come before the first member is filled, which leaves a
    // failed result with nothing but defaults.
    result.kind = DetailPollResult::Kind::failed;
    auto fail = [&](const QString& error) {
        ZLOG(lcDetail, QStringLiteral("Error fetching data from %1: %2").arg(loggedUrl, error));
        return result;
    };
    const Result<telemetry::DecodedReply> decoded = telemetry::decodeReply(body, contentType, true);
    if (!decoded)
        return fail(decoded.error());
    if (!decoded->value.isObject())
        return fail(QStringLiteral("the reply is not a JSON object"));
    const QJsonObject payload = decoded->value.toObject();

    // One member of the wrong type rejects the whole reply, even when its figures are good: "ts":
    // 5 fails the poll, while an absent or null "ts" passes.
    for (const char* k : {"ts", "timezone", "last_update", "local_ip"}) {
        const QJsonValue v = payload.value(QLatin1String(k));
        if (!v.isUndefined() && !v.isNull() && !v.isString())
            return fail(QStringLiteral("'%1' is neither text nor null").arg(QLatin1String(k)));
    }
    result.lastUpdateText = textMember(payload, QLatin1String("last_update"));
    result.localIp = textMember(payload, QLatin1String("local_ip"));
    result.timestampText = textMember(payload, QLatin1String("ts"));
    // A time that cannot be read does not fail the poll: dataTime stays empty and timestampText
    // still holds the text as it came.
    if (const Result<std::optional<QDateTime>> time = telemetry::readDataTime(*decoded); time)
        result.dataTime = *time;

    // The versions are compared from `sensor` for both connection methods. Without that object
    // latestFirmwareVersion stays unset, which differs from an empty text.
    const QJsonValue sensorValue = payload.value(QLatin1String("sensor"));
    if (sensorValue.isObject()) {
        const QJsonObject sensor = sensorValue.toObject();
        const std::optional<QString> current = scalarText(sensor.value(QLatin1String("firmware_version")));
        const std::optional<QString> latest =
            scalarText(sensor.value(QLatin1String("latest_firmware_version")));
        // Both sides have gone through scalarText, so the number 1.1 and the text "1.1" count as
        // the same version. A missing version is empty text and gives no update.
        if (current && latest) {
            result.latestFirmwareVersion = *latest;
            // Plain text comparison: any other published version counts as an update.
            result.firmwareUpdateAvailable = !current->isEmpty() && !latest->isEmpty() && *current != *latest;
        } else {
            ZLOG(lcDetail, QStringLiteral("Error fetching manifest.json: %1")
                               .arg(QStringLiteral("a firmware version is neither text nor a number")));
            // An object or list as a version only costs the update flag; reading goes on with the
            // figures.
            result.latestFirmwareVersion = latest.value_or(QString());
            result.firmwareUpdateAvailable = false;
        }
    }

    // The object that holds the figures: `sensor` for a direct server, the whole payload for a
    // module. It stays empty when a direct server reply has no `sensor`, and the result is then
    // replied but not valid.
    QJsonObject figureObject;
    if (!customDns) {
        if (sensorValue.isObject()) {
            figureObject = sensorValue.toObject();
            result.figures = figureObject;
            result.valid = carriesFigures(result.figures);
            if (!result.valid)
                ZLOG(lcDetail, QStringLiteral("Warning: 'sensor' key found but data is empty/unexpected."));
        } else {
            ZLOG(lcDetail, QStringLiteral("Warning: Direct Server data missing 'sensor' Map."));
        }
    } else {
        figureObject = payload;
        result.figures = figureObject;
        result.valid = carriesFigures(result.figures);
        if (!result.valid)
            ZLOG(lcDetail, QStringLiteral("Warning: Custom DNS payload empty/unexpected."));
    }
    using telemetry::FigureId;
    // A reply with charge and voltage but no current is valid and yet not connected.
    result.connected = result.valid && result.figures.has(FigureId::stateOfCharge) &&
                       result.figures.has(FigureId::totalVoltage) && result.figures.has(FigureId::current);
    // Reads from figureObject by reference, so it may be called only after the branch above has
    // chosen that object.
    const auto text = [&figureObject](QLatin1String key) {
        const QJsonValue v = figureObject.value(key);
        return v.isString() ? v.toString() : QString();
    };
    result.latestFirmwareFile = text(QLatin1String("latest_firmware_file"));
    // For a module this is the same member as lastUpdateText; for a direct server it is the one
    // inside `sensor`, not the one at the top.
    result.figuresLastUpdate = text(QLatin1String("last_update"));
    const QJsonValue version = figureObject.value(QLatin1String("firmware_version"));
    // An object or list has no scalar text and is shown as the text formatValue makes of it; null
    // gives an empty text, as a missing version does.
    result.currentFirmwareVersion =
        version.isUndefined() ? QString() : scalarText(version).value_or(detail::formatValue(version));
    result.kind = DetailPollResult::Kind::replied;
    return result;
}

// The configuration and context are taken by value because the coroutine reads the configuration
// again after its wait, when the caller's own copies may be gone. The clock is used only before
// the wait.
QCoro::Task<DetailPollResult> pollDetailBattery(HttpClient& http, const Clock& clock, QJsonObject config,
                                                DetailPollContext context) {
    const std::optional<QString> url = detailRequestUrl(config, context, clock.nowMs(), true);
    // A default result has the kind notSent, which keeps a poll that was never sent apart from one
    // that failed.
    if (!url)
        co_return DetailPollResult{};
    const QString logged = telemetry::redactToken(*url);
    const Result<HttpReply, HttpFailure> reply = co_await http.get(QUrl(*url), context.timeout);
    DetailPollResult failed;
    failed.kind = DetailPollResult::Kind::failed;
    if (!reply) {
        ZLOG(lcDetail, QStringLiteral("Error fetching data from %1: %2").arg(logged, reply.error().text));
        co_return failed;
    }
    // Only 200 is read; other success codes, such as 204, count as failed too.
    if (reply->status != 200) {
        ZLOG(lcDetail, QStringLiteral("Warning: HTTP status code %1 from %2").arg(reply->status).arg(logged));
        co_return failed;
    }
    // An address exists at this point, so the method is one of the two known ones and false here
    // means a direct server.
    co_return readDetailReply(reply->body, reply->contentType,
                              pollMethodOf(config) == ConnectionMethod::customDNS, logged);
}
