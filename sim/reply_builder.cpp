/*
 * Turns figure maps into replies and replies into plans, applying faults in stages.
 * applyCellDrift() and applyTimestamp() change values in the map and must run before
 * figureReply(), which edits the remaining figures and serialises them through encode(). planFor()
 * comes last, since it may replace the finished reply and sets what happens to the connection. The
 * functions keep no state between calls; all they need comes in through their arguments.
 */
#include "sim/reply_builder.h"

#include "sim/battery_model.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <algorithm>

namespace zsim {

namespace {
constexpr qint64 kMissingFigure = 2147483647;
constexpr qint64 kMsPerDay = 86'400'000;

// QJsonDocument cannot write a bare nan, so a numbered string holds its place until the text
// exists. The number lets encode() find each one separately.
QString nanPlaceholder(int i) {
    return QStringLiteral("__zelvion_sim_nan_%1__").arg(i);
}

// Only the length of nanKeysUsed matters here: entry i stands for placeholder i.
QByteArray encode(const QJsonObject& payload, const QStringList& nanKeysUsed, bool latin1) {
    QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    for (int i = 0; i < nanKeysUsed.size(); ++i) {
        // Alternate spellings: a module writes nan, some firmwares NaN.
        const QByteArray word = (i % 2 == 0) ? "nan" : "NaN";
        // The quotes are replaced along with the placeholder, so the first key ends up as
        // "key":nan and the body is no longer valid JSON.
        body.replace('"' + nanPlaceholder(i).toLatin1() + '"', word);
    }
    // This has to be the last step, as it re-encodes the whole body: a degree sign, two bytes in
    // UTF-8, becomes the single byte 0xB0.
    if (latin1)
        body = QString::fromUtf8(body).toLatin1();
    return body;
}
} // namespace

QString cloudTimeText(const QDateTime& at) {
    return at.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString latin1FigureText() {
    return QStringLiteral("Chaufferie S\u00fcd, 23 \u00b0C, \u00e9t\u00e9");
}

// The shift affects only the text form: with -3600 seconds, data from 12:00:00 is stamped
// 11:00:00. The integer form carries the unshifted time in epoch seconds.
void applyTimestamp(QJsonObject& payload, const QDateTime& dataTime, const ActiveFaults& faults) {
    const QDateTime shifted = dataTime.addSecs(faults.tsShiftSeconds);
    switch (faults.ts) {
    case ActiveFaults::Ts::absent:
        payload.remove(QStringLiteral("ts"));
        return;
    case ActiveFaults::Ts::integer:
        payload.insert(QStringLiteral("ts"), dataTime.toSecsSinceEpoch());
        return;
    case ActiveFaults::Ts::normal:
    case ActiveFaults::Ts::stale:
    case ActiveFaults::Ts::future:
        payload.insert(QStringLiteral("ts"), cloudTimeText(shifted));
        return;
    }
}

void applyCellDrift(QJsonObject& figures, const QDateTime& figuresTime, const ActiveFaults& faults) {
    if (faults.cellDrifts.isEmpty())
        return;
    auto cellKey = [](int cell) { return QStringLiteral("cell_voltage_%1").arg(cell); };
    bool shifted = false;
    for (const ActiveFaults::CellDrift& drift : faults.cellDrifts) {
        // A cell that is missing or not a number is skipped, so drift never adds a cell to the
        // map.
        const QJsonValue served = figures.value(cellKey(drift.cell));
        if (!served.isDouble() || !drift.since.isValid())
            continue;
        // The lower bound of 0 stops figures older than the fault from drifting the opposite way.
        const double days =
            std::max<qint64>(0, drift.since.msecsTo(figuresTime)) / static_cast<double>(kMsPerDay);
        // At -4 mV per day, 12 hours give 0.5 days and -2 mV, so 3.300 V becomes 3.298 V. The
        // result is written back to the map, so several drifts on one cell add up.
        const double volts = served.toDouble() + drift.millivoltsPerDay * days / 1000.0;
        figures.insert(cellKey(drift.cell), roundTo(std::clamp(volts, 2.5, 3.65), 3));
        shifted = true;
    }
    const int count = figures.value(QStringLiteral("cell_count")).toInt();
    // Without a shifted cell the model's own summary stands. The count check also protects the
    // division by count below.
    if (!shifted || count < 1)
        return;
    double sum = 0.0;
    double minV = 0.0;
    double maxV = 0.0;
    int minCell = 0;
    int maxCell = 0;
    // Reads back the rounded and clamped values, so the summary agrees with the cells as served.
    // Every cell from 1 to count should be present, because a missing one reads as 0 V.
    for (int c = 1; c <= count; ++c) {
        const double v = figures.value(cellKey(c)).toDouble();
        sum += v;
        // Cell 0 means none seen yet. The strict comparison gives a tie to the lowest cell number.
        if (minCell == 0 || v < minV) {
            minV = v;
            minCell = c;
        }
        if (maxCell == 0 || v > maxV) {
            maxV = v;
            maxCell = c;
        }
    }
    figures.insert(QStringLiteral("min_cell_voltage"), minV);
    figures.insert(QStringLiteral("max_cell_voltage"), maxV);
    figures.insert(QStringLiteral("min_voltage_cell"), minCell);
    figures.insert(QStringLiteral("max_voltage_cell"), maxCell);
    figures.insert(QStringLiteral("delta_cell_voltage"), roundTo(maxV - minV, 3));
    figures.insert(QStringLiteral("average_cell_voltage"), roundTo(sum / count, 3));
}

// The order of the steps sets which fault wins when several name one key: absent beats all others,
// and nan overwrites a missing-figure value. An empty sensor overrides them all.
HttpReply figureReply(QJsonObject payload, FigurePlace place, const ActiveFaults& faults) {
    // For the cloud form the nested map is taken out, edited and put back below, which leaves the
    // other payload keys untouched.
    QJsonObject figures =
        place == FigurePlace::sensor ? payload.value(QStringLiteral("sensor")).toObject() : payload;
    if (place == FigurePlace::topLevel && faults.emptySensor) {
        // Keep only what is not a figure: the time stamp.
        QJsonObject bare;
        if (payload.contains(QStringLiteral("ts")))
            bare.insert(QStringLiteral("ts"), payload.value(QStringLiteral("ts")));
        figures = bare;
    } else if (faults.emptySensor) {
        figures = QJsonObject();
    } else {
        for (const QString& key : faults.missingKeys)
            figures.insert(key, kMissingFigure);
        if (faults.latin1)
            figures.insert(QLatin1String(kLatin1FigureKey), latin1FigureText());
        // An absent figure stays absent whatever other fault names it.
        for (const QString& key : faults.absentKeys)
            figures.remove(key);
    }
    QStringList nanUsed;
    if (!faults.emptySensor) {
        for (const QString& key : faults.nanKeys) {
            // Skipped keys must not use up a number: the placeholder index is the length of
            // nanUsed, which encode() counts through.
            if (faults.absentKeys.contains(key))
                continue;
            figures.insert(key, nanPlaceholder(static_cast<int>(nanUsed.size())));
            nanUsed.append(key);
        }
    }
    if (place == FigurePlace::sensor)
        payload.insert(QStringLiteral("sensor"), figures);
    else
        payload = figures;

    HttpReply reply;
    reply.body = encode(payload, nanUsed, faults.latin1);
    reply.contentType =
        faults.latin1 ? "application/json; charset=iso-8859-1" : "application/json; charset=utf-8";
    return reply;
}

HttpReply jsonReply(const QJsonObject& payload, const ActiveFaults& faults, int status) {
    HttpReply reply;
    reply.status = status;
    reply.body = encode(payload, {}, faults.latin1);
    reply.contentType =
        faults.latin1 ? "application/json; charset=iso-8859-1" : "application/json; charset=utf-8";
    return reply;
}

HttpReply textReply(const QString& line, int status) {
    return HttpReply::text(line.toUtf8() + '\n', status);
}

// The first route with the request's path decides, so a path should be listed once. With only GET
// /data listed, POST /data gets 405 "Use GET" and /ota gets 404.
std::optional<HttpReply> routeRefusal(const HttpRequest& request, std::initializer_list<Route> routes) {
    for (const Route& route : routes) {
        if (request.path != QLatin1String(route.path))
            continue;
        if (request.method == route.method)
            return std::nullopt;
        return textReply(QStringLiteral("Use %1").arg(QLatin1String(route.method)), 405);
    }
    return textReply(QStringLiteral("Not found"), 404);
}

HttpReply statusFaultReply(int status) {
    return HttpReply::json(
        QJsonObject{{QStringLiteral("error"), QStringLiteral("simulated status %1").arg(status)}}, status);
}

// The status is 200 although the page speaks of 502, so a client can notice the failure only from
// the content type or body.
HttpReply notJsonReply() {
    return HttpReply::text(
        "<html><head><title>502 Bad Gateway</title></head>"
        "<body><h1>Bad Gateway</h1><p>upstream sent an invalid response</p></body></html>\n",
        200, "text/html; charset=utf-8");
}

// Hang wins over drop, and a status fault over not-json. The two pairs are independent, so a
// hanging plan still carries a reply, and the delay is set in each case.
ReplyPlan planFor(HttpReply reply, const ActiveFaults& faults) {
    ReplyPlan plan;
    if (faults.hang)
        plan.action = ReplyPlan::Action::hang;
    else if (faults.drop)
        plan.action = ReplyPlan::Action::drop;
    if (faults.status)
        reply = statusFaultReply(*faults.status);
    else if (faults.notJson)
        reply = notJsonReply();
    plan.delayMs = faults.delayMs;
    plan.reply = std::move(reply);
    return plan;
}

ReplyPlan plainPlan(HttpReply reply) {
    ReplyPlan plan;
    plan.reply = std::move(reply);
    return plan;
}

} // namespace zsim
