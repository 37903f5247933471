// The /_sim control API on the cloud port: batteries, faults, clock, request log. No token.
#include "sim/sim_server.h"

#include "sim/http_wire.h"

#include <QJsonArray>

namespace zsim {

namespace {
ReplyPlan json(const QJsonValue& value, int status = 200) {
    ReplyPlan plan;
    plan.reply = HttpReply::json(value, status);
    return plan;
}

// Control errors carry "ok": false beside the message, unlike the errors of the other cloud
// endpoints.
ReplyPlan jsonError(const QString& message, int status = 400) {
    return json(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}}, status);
}

// Parameters from the query and, for form posts, from the body (the body wins).
QList<std::pair<QString, QString>> params(const HttpRequest& request) {
    QList<std::pair<QString, QString>> all = request.query;
    // Compares only the start of the header, because a charset may follow the type. The body's
    // pairs have to be appended after those of the query, since param() lets the last one win.
    if (request.header("content-type").startsWith("application/x-www-form-urlencoded"))
        all += parseFormEncoded(request.body);
    return all;
}

// Returns the last value given for the key, or an empty string when there is none. Callers
// therefore treat "code=" like a missing code.
QString param(const QList<std::pair<QString, QString>>& all, const QString& key) {
    QString value;
    for (const auto& [k, v] : all)
        if (k == key)
            value = v;
    return value;
}

QJsonObject recordJson(const RequestRecord& r) {
    QJsonArray faults;
    for (const QString& f : r.faults)
        faults.append(f);
    return {{QStringLiteral("sequence"), r.sequence},
            {QStringLiteral("server"), serverKindName(r.server)},
            {QStringLiteral("code"), r.code},
            {QStringLiteral("method"), QString::fromLatin1(r.method)},
            {QStringLiteral("path"), r.path},
            {QStringLiteral("query"), r.query},
            {QStringLiteral("time"), r.time.toString(Qt::ISODateWithMs)},
            {QStringLiteral("address"), r.localAddress},
            {QStringLiteral("port"), r.localPort},
            {QStringLiteral("status"), r.status},
            {QStringLiteral("delayMs"), r.delayMs},
            {QStringLiteral("faults"), faults}};
}

// Help text for GET /_sim only; it does not drive the dispatch. A new route needs a branch in
// handleControl() and a line here.
const QStringList kRoutes{
    QStringLiteral("GET /_sim/batteries"),
    QStringLiteral("GET /_sim/faults"),
    QStringLiteral("POST /_sim/fault?endpoint=E&kind=K[&value=V][&code=C][&times=N]"),
    QStringLiteral("POST /_sim/clear[?endpoint=E][&code=C]"),
    QStringLiteral("GET /_sim/requests[?limit=N]"),
    QStringLiteral("GET /_sim/wifi"),
    QStringLiteral("GET /_sim/deleted-rules"),
    QStringLiteral("GET /_sim/clock"),
    QStringLiteral("POST /_sim/clock?[set=ISO-TIME][&advance=SECONDS][&speed=X][&frozen=true|false]"),
    QStringLiteral("POST /_sim/battery?code=C[&soc=PERCENT][&firmware=VERSION]"),
};
} // namespace

// Matches route and method together, so a known route with the wrong method ends in the 404 branch
// like an unknown one. Each branch only fills in the plan, and the single served() call at the end
// hands it on. No faults are taken here, so injected faults cannot block the requests that list or
// clear them.
ReplyPlan SimServer::handleControl(const HttpRequest& request) {
    // handleCloud() passes only paths that begin with these 5 characters: /_sim/clock becomes
    // /clock, and /_sim becomes empty.
    const QString route = request.path.mid(5); // after "/_sim"
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    ReplyPlan plan;
    if ((route.isEmpty() || route == QLatin1String("/")) && get) {
        plan = json(QJsonObject{{QStringLiteral("routes"), QJsonArray::fromStringList(kRoutes)},
                                {QStringLiteral("endpoints"), QJsonArray::fromStringList(allEndpointNames())},
                                {QStringLiteral("kinds"), QJsonArray::fromStringList(allFaultKindNames())}});
    } else if (route == QLatin1String("/batteries") && get) {
        plan = json(batteriesJson());
    } else if (route == QLatin1String("/faults") && get) {
        QJsonArray list;
        for (const Fault& f : faults())
            list.append(f.toJson());
        plan = json(list);
    } else if (route == QLatin1String("/fault") && post) {
        plan = controlFault(request);
    } else if (route == QLatin1String("/clear") && post) {
        const auto all = params(request);
        const QString endpointText = param(all, QStringLiteral("endpoint"));
        const auto endpoint = endpointFromName(endpointText);
        // No endpoint at all is allowed, but a misspelt one has to be stopped here. It would
        // otherwise reach clearFaults() without an endpoint, as if the caller had not restricted
        // the clearing.
        if (!endpointText.isEmpty() && !endpoint) {
            plan = jsonError(QStringLiteral("unknown endpoint '%1'").arg(endpointText));
        } else {
            const int n = clearFaults(endpoint, param(all, QStringLiteral("code")));
            plan = json(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("cleared"), n}});
        }
    } else if (route == QLatin1String("/requests") && get) {
        // toInt() gives 0 for text that is not a number, which the lower bound turns into 1; a
        // limit of 5000 becomes 1000.
        const int limit =
            qBound(1, request.queryValue(QStringLiteral("limit"), QStringLiteral("100")).toInt(), 1000);
        QJsonArray list;
        // Lists the newest entries, oldest of them first: with 250 records and a limit of 100 it
        // runs from index 150 to 249. The maximum with 0 covers a log shorter than the limit.
        for (qsizetype i = std::max<qsizetype>(0, m_log.size() - limit); i < m_log.size(); ++i)
            list.append(recordJson(m_log.at(i)));
        plan = json(list);
    } else if (route == QLatin1String("/wifi") && get) {
        plan = json(QJsonObject{{QStringLiteral("ssid"), m_wifi.ssid},
                                {QStringLiteral("password"), m_wifi.password},
                                {QStringLiteral("count"), m_wifi.count}});
    } else if (route == QLatin1String("/deleted-rules") && get) {
        QJsonArray ids;
        for (qint64 id : m_deletedRules)
            ids.append(id);
        plan = json(ids);
    } else if (route == QLatin1String("/clock") && (get || post)) {
        plan = post ? controlClock(request)
                    : json(QJsonObject{{QStringLiteral("now"), now().toString(Qt::ISODateWithMs)},
                                       {QStringLiteral("speed"), m_clock.speed()},
                                       {QStringLiteral("frozen"), m_clock.isFrozen()}});
    } else if (route == QLatin1String("/battery") && post) {
        plan = controlBattery(request);
    } else {
        plan = jsonError(QStringLiteral("unknown control request %1 %2; GET /_sim lists them")
                             .arg(QString::fromLatin1(request.method), request.path),
                         404);
    }
    return served(ServerKind::cloud, request, -1, {}, plan);
}

// Rebuilds the parameters as one text in a fixed key order and gives it to parseFault(), so the
// fault syntax is interpreted in one place. Empty parameters are left out and unknown ones
// ignored.
ReplyPlan SimServer::controlFault(const HttpRequest& request) {
    const auto all = params(request);
    QStringList parts;
    for (const QString& key : {QStringLiteral("endpoint"), QStringLiteral("kind"), QStringLiteral("value"),
                               QStringLiteral("code"), QStringLiteral("times")}) {
        const QString v = param(all, key);
        if (!v.isEmpty())
            parts << key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(v));
    }
    // The endpoint is the first key of the loop, so looking at the first part is enough to tell
    // whether it was given. Without one, kind=K becomes endpoint=&kind=K.
    if (parts.isEmpty() || !parts.first().startsWith(QLatin1String("endpoint=")))
        parts.prepend(QStringLiteral("endpoint="));
    const tl::expected<Fault, QString> fault = parseFault(parts.join(QLatin1Char('&')));
    if (!fault)
        return jsonError(fault.error());
    addFault(*fault);
    return json(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("fault"), fault->toJson()}});
}

// Applies set, advance, speed and frozen in this order, whatever their order in the request, so
// set and advance together give the set time plus the advance. Each step takes effect at once:
// when a later value is refused, the earlier changes remain.
ReplyPlan SimServer::controlClock(const HttpRequest& request) {
    const auto all = params(request);
    const QString set = param(all, QStringLiteral("set"));
    const QString advance = param(all, QStringLiteral("advance"));
    const QString speed = param(all, QStringLiteral("speed"));
    const QString frozen = param(all, QStringLiteral("frozen"));
    if (!set.isEmpty()) {
        const QDateTime at = QDateTime::fromString(set, Qt::ISODateWithMs);
        if (!at.isValid())
            return jsonError(QStringLiteral("set needs an ISO 8601 time such as 2024-05-01T12:00:00Z"));
        setClockTime(at);
    }
    if (!advance.isEmpty()) {
        bool ok = false;
        const double seconds = advance.toDouble(&ok);
        if (!ok || std::abs(seconds) > 3.2e9)
            return jsonError(QStringLiteral("advance needs a number of seconds"));
        // Fractions of a millisecond are cut off: 1.5 gives 1500 ms and -2.5 gives -2500 ms, which
        // moves the clock back.
        advanceClock(static_cast<qint64>(seconds * 1000.0));
    }
    if (!speed.isEmpty()) {
        bool ok = false;
        const double factor = speed.toDouble(&ok);
        // The same range as in SimConfig::validate(); the negated comparison refuses NaN.
        if (!ok || !(factor > 0) || factor > 1e6)
            return jsonError(QStringLiteral("speed needs a factor above 0"));
        setSpeed(factor);
    }
    // Values other than "true" and "1" set the clock running.
    if (!frozen.isEmpty())
        setClockFrozen(frozen == QLatin1String("true") || frozen == QLatin1String("1"));
    // Read after the changes, so the reply shows the state now in force.
    return json(QJsonObject{{QStringLiteral("ok"), true},
                            {QStringLiteral("now"), now().toString(Qt::ISODateWithMs)},
                            {QStringLiteral("speed"), m_clock.speed()},
                            {QStringLiteral("frozen"), m_clock.isFrozen()}});
}

// Changes the charge first and the firmware version second. A refused charge returns early and
// leaves the version as it was; with neither parameter the call just reports the battery.
ReplyPlan SimServer::controlBattery(const HttpRequest& request) {
    const auto all = params(request);
    const std::optional<int> index = batteryIndex(param(all, QStringLiteral("code")));
    if (!index)
        return jsonError(QStringLiteral("unknown battery code"), 404);
    const QString soc = param(all, QStringLiteral("soc"));
    if (!soc.isEmpty()) {
        bool ok = false;
        const double percent = soc.toDouble(&ok);
        if (!ok || percent < 0 || percent > 100)
            return jsonError(QStringLiteral("soc needs a percentage from 0 to 100"));
        battery(*index).stateOfChargeAt(now()); // bring the model up to now first
        battery(*index).setStateOfCharge(percent);
    }
    const QString firmware = param(all, QStringLiteral("firmware"));
    if (!firmware.isEmpty())
        battery(*index).setFirmwareVersion(firmware);
    // Takes the entry from the full list, so the reply has the same form as an element of GET
    // /_sim/batteries. This needs batteriesJson() to keep the order of the battery indexes.
    return json(batteriesJson().at(*index));
}

} // namespace zsim
