/*
 * Polls one battery for the dashboard: the connection method decides the address, one HTTP GET
 * fetches the reply, and the decoded figures are returned. An entry that lacks data or a known
 * method ends early with a default-constructed result and no request, while a request that brings
 * no usable figures ends in failed(). The configuration and context are held by value across the
 * await; the HTTP client and clock are references and must outlive the task.
 */
#include "core/telemetry/dashboard_fetch.h"

#include "core/app/battery_config.h"
#include "core/platform/clock.h"
#include "core/platform/http_client.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "core/telemetry/dashboard_reply.h"
#include "core/telemetry/protocol.h"

#include <QStringList>

namespace {
using PollResult = DashboardPollResult;

PollResult failed() {
    return PollResult{PollResult::Kind::failed, {}, {}};
}

} // namespace

QCoro::Task<DashboardPollResult> pollDashboardBattery(HttpClient& http, const Clock& clock,
                                                      StoredBatteryConfig config, int position,
                                                      DashboardPollContext context) {
    const QString uniqueCode = config.uniqueCode();
    const std::optional<ConnectionMethod> method = config.pollMethod();
    const qint64 refresh = clock.nowMs();
    QString url;
    bool customDns = false;
    // An empty method equals neither constant, so it falls through to the unknown-method branch.
    if (method == ConnectionMethod::directServer) {
        if (uniqueCode.isEmpty() || context.baseUrl.isEmpty()) {
            ZLOG(lcTelemetry,
                 QStringLiteral("[_fetch] Skipping Direct Server %1: Missing info.").arg(position));
            co_return PollResult{};
        }
        url = telemetry::cloudDataUrl(context.baseUrl, context.token, uniqueCode, refresh);
        ZLOG(lcTelemetry,
             QStringLiteral("[_fetch] Direct Server: %1 @ %2").arg(uniqueCode, telemetry::redactToken(url)));
    } else if (method == ConnectionMethod::customDNS) {
        customDns = true;
        const QString chosen = telemetry::chooseDashboardDnsAddress(config.dnsUrl(), context.customDns);
        // The address may come from the battery or from the context, so the entry is skipped only
        // when the choice between them yields nothing.
        if (uniqueCode.isEmpty() || chosen.isEmpty()) {
            ZLOG(lcTelemetry, QStringLiteral("[_fetch] Skipping Custom DNS %1: Missing info.").arg(position));
            co_return PollResult{};
        }
        url = telemetry::moduleSummaryDataUrl(telemetry::normalizeDnsAddress(chosen), uniqueCode, refresh);
        ZLOG(lcTelemetry,
             QStringLiteral("[_fetch] Custom DNS: %1 @ %2").arg(uniqueCode, telemetry::redactToken(url)));
    } else {
        ZLOG(lcTelemetry, QStringLiteral("[_fetch] Skipping %1: Unknown method.").arg(position));
        co_return PollResult{};
    }

    Result<HttpReply, HttpFailure> reply = co_await http.get(QUrl(url), context.timeout);
    // Running out of time reads as the gateway time-out a server would have answered.
    if (!reply && reply.error().kind == HttpError::timeout)
        reply = HttpReply{504, QByteArrayLiteral("Timeout"), {}};
    // A timeout is a reply with status 504 by now, so it passes both error tests and is logged and
    // failed by the status check below.
    if (!reply && reply.error().kind == HttpError::tooLarge) {
        ZLOG(lcTelemetry,
             QStringLiteral("[_fetch] Reply Too Large Error for %1: %2").arg(uniqueCode, reply.error().text));
        co_return failed();
    }
    if (!reply) {
        ZLOG(lcTelemetry,
             QStringLiteral("[_fetch] Network/Timeout Error for %1: %2").arg(uniqueCode, reply.error().text));
        co_return failed();
    }
    if (reply->status != 200) {
        ZLOG(lcTelemetry, QStringLiteral("[_fetch] HTTP %1 for %2").arg(reply->status).arg(uniqueCode));
        PollResult refused = failed();
        // Only a 403 from the cloud server counts as refused access; the same status from a custom
        // DNS address is an ordinary failure.
        refused.accessRefused = !customDns && reply->status == 403;
        co_return refused;
    }

    const telemetry::DashboardReplyReading reading =
        telemetry::takeDashboardFigures(reply->body, reply->contentType, customDns, uniqueCode, clock.now());
    // Written before the figures are tested, so the reader's log lines also appear for a reply
    // that fails.
    for (const QString& line : reading.logLines)
        ZLOG(lcTelemetry, line);
    if (!reading.figures)
        co_return failed();
    co_return PollResult{PollResult::Kind::success, reading.figures->figures, reading.figures->dataTime};
}
