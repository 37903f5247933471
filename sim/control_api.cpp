/*
 * Inspects and changes the simulated world over HTTP. handle() passes a request to route(), which
 * compares path and method with fixed strings and either answers on the spot or calls one handler;
 * the result then goes through World::served(). The handlers keep no state of their own: they read
 * and change the shared World, and ask the module directory anew for each battery list.
 * addFault(), clearFaults(), setClock() and setBattery() merge query and form body before reading
 * parameters, while the other routes read the query alone.
 */
#include "sim/control_api.h"

#include "sim/battery_model.h"
#include "sim/http_wire.h"
#include "sim/world.h"

#include <QHostAddress>
#include <QJsonObject>
#include <cmath>

namespace zsim {

namespace {
using Params = QList<std::pair<QString, QString>>;

// Only the reply is filled in; the plan's other fields keep their defaults.
ReplyPlan json(const QJsonValue& value, int status = 200) {
    ReplyPlan plan;
    plan.reply = HttpReply::json(value, status);
    return plan;
}

// Refusals have the shape {"ok": false, "error": message}. The default 400 suits a bad parameter;
// callers pass 404 for an unknown battery or route.
ReplyPlan jsonError(const QString& message, int status = 400) {
    return json(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}}, status);
}

// Parameters from the query and, for form posts, from the body (the body wins).
Params params(const HttpRequest& request) {
    // The query goes first because param() keeps the last match: with ?soc=20 and a form body of
    // soc=80, the result is 80.
    Params all = request.query;
    // A prefix test, so a content type followed by "; charset=utf-8" still counts as a form.
    if (request.header("content-type").startsWith("application/x-www-form-urlencoded"))
        all += parseFormEncoded(request.body);
    return all;
}

// The last value given for the key. A missing key and an empty value both give an empty string, so
// callers treat "soc=" as not given.
QString param(const Params& all, const QString& key) {
    QString value;
    for (const auto& [k, v] : all)
        if (k == key)
            value = v;
    return value;
}

// The faults become an array of names, which is empty for a request that met none.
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

// Shared by the daily rows and the total in energy(), so both have the same keys.
QJsonObject energyJson(const EnergyCounters& e) {
    return {{QStringLiteral("charged_wh"), e.chargedWh},
            {QStringLiteral("discharged_wh"), e.dischargedWh},
            {QStringLiteral("charged_ah"), e.chargedAh},
            {QStringLiteral("discharged_ah"), e.dischargedAh}};
}

// Used for GET /clock and again at the end of setClock(), so a POST answers with the clock as it
// stands after the changes.
QJsonObject clockJson(const World& world) {
    return {{QStringLiteral("now"), world.now().toString(Qt::ISODateWithMs)},
            {QStringLiteral("speed"), world.clock().speed()},
            {QStringLiteral("frozen"), world.clock().isFrozen()}};
}

// Text for the GET /_sim listing only; route() does not read it. A route added or changed there
// has to be changed here too, or the listing goes out of date.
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
    QStringLiteral("GET /_sim/energy?code=C"),
    QStringLiteral("POST /_sim/echo?ip=IP"),
    QStringLiteral("POST /_sim/ota?corrupt=true|false"),
};
} // namespace

// The world is held by reference and must outlive this object.
ControlApi::ControlApi(World& world, ModuleDirectory modules, QObject* parent)
    : QObject(parent), m_world(world), m_modules(std::move(modules)) {}

ControlApi::~ControlApi() = default;

// route() runs as an argument, before served() is entered, so GET /_sim/requests lists the
// requests before it and not itself.
ReplyPlan ControlApi::handle(const HttpRequest& request) {
    return m_world.served(ServerKind::cloud, request, -1, {}, route(request));
}

ReplyPlan ControlApi::route(const HttpRequest& request) {
    // "/_sim/faults" becomes "/faults" and a bare "/_sim" becomes empty. The comparisons below are
    // exact, so "/faults/" with a trailing slash matches nothing and ends in the 404.
    const QString route = request.path.mid(5); // after "/_sim"
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if ((route.isEmpty() || route == QLatin1String("/")) && get)
        return json(QJsonObject{{QStringLiteral("routes"), QJsonArray::fromStringList(kRoutes)},
                                {QStringLiteral("endpoints"), QJsonArray::fromStringList(allEndpointNames())},
                                {QStringLiteral("kinds"), QJsonArray::fromStringList(allFaultKindNames())}});
    if (route == QLatin1String("/batteries") && get)
        return json(batteriesJson());
    // Shows the faults with the counts they have left. It does not go through take(), so looking
    // uses none of them up.
    if (route == QLatin1String("/faults") && get) {
        QJsonArray list;
        for (const Fault& f : m_world.faults().faults())
            list.append(f.toJson());
        return json(list);
    }
    if (route == QLatin1String("/fault") && post)
        return addFault(request);
    if (route == QLatin1String("/clear") && post)
        return clearFaults(request);
    if (route == QLatin1String("/requests") && get)
        return requests(request);
    if (route == QLatin1String("/wifi") && get)
        return json(QJsonObject{{QStringLiteral("ssid"), m_world.wifi().ssid},
                                {QStringLiteral("password"), m_world.wifi().password},
                                {QStringLiteral("count"), m_world.wifi().count}});
    if (route == QLatin1String("/deleted-rules") && get) {
        QJsonArray ids;
        for (qint64 id : m_world.deletedRuleIds())
            ids.append(id);
        return json(ids);
    }
    if (route == QLatin1String("/clock") && get)
        return json(clockJson(m_world));
    if (route == QLatin1String("/clock") && post)
        return setClock(request);
    if (route == QLatin1String("/battery") && post)
        return setBattery(request);
    if (route == QLatin1String("/energy") && get)
        return energy(request);
    if (route == QLatin1String("/echo") && post) {
        // A missing parameter and a malformed one both give a null address, so one test covers
        // both.
        const QHostAddress ip(request.queryValue(QStringLiteral("ip")));
        if (ip.isNull())
            return jsonError(QStringLiteral("ip: an address is needed"), 400);
        // Stored in QHostAddress's own spelling, so an IPv6 address written out in full is echoed
        // in its short form.
        m_world.setEchoIp(ip.toString());
        return json(QJsonObject{{QStringLiteral("ip"), m_world.echoIp()}});
    }
    if (route == QLatin1String("/ota") && post) {
        const QString corrupt = request.queryValue(QStringLiteral("corrupt"));
        // Only the two exact words pass. A missing parameter reads as an empty string and is
        // refused, so a bare POST changes nothing.
        if (corrupt != QLatin1String("true") && corrupt != QLatin1String("false"))
            return jsonError(QStringLiteral("corrupt: true or false"), 400);
        m_world.setPublishedFileCorrupted(corrupt == QLatin1String("true"));
        return json(QJsonObject{{QStringLiteral("corrupt"), m_world.publishedFileCorrupted()}});
    }
    // A known path with the wrong method also ends here: POST /_sim/faults gives 404, not 405.
    return jsonError(QStringLiteral("unknown control request %1 %2; GET /_sim lists them")
                         .arg(QString::fromLatin1(request.method), request.path),
                     404);
}

QJsonArray ControlApi::batteriesJson() {
    QJsonArray list;
    // One instant for the whole list, so the states of charge belong together even while the clock
    // runs.
    const QDateTime at = m_world.now();
    for (const ModuleInfo& m : m_modules()) {
        // The battery is found by the module's own index, not by the entry's place in the list.
        BatteryModel& b = m_world.battery(m.index);
        list.append(QJsonObject{
            {QStringLiteral("code"), m.code},
            {QStringLiteral("module"), m.address.toString()},
            {QStringLiteral("modulePort"), m.dataPort},
            {QStringLiteral("upgradePort"), m.upgradePort},
            {QStringLiteral("dns"), m.dnsAddress()},
            {QStringLiteral("capacityAh"), b.profile().capacityAh},
            {QStringLiteral("cellCount"), b.profile().cellCount},
            {QStringLiteral("stateOfCharge"), roundTo(b.stateOfChargeAt(at), 1)},
            {QStringLiteral("firmwareVersion"), b.firmwareVersion()},
            {QStringLiteral("ipAddress"), b.profile().publicIp},
        });
    }
    return list;
}

ReplyPlan ControlApi::energy(const HttpRequest& request) {
    const QString code = request.queryValue(QStringLiteral("code"));
    const std::optional<int> index = m_world.batteryIndex(code);
    if (!index)
        return jsonError(QStringLiteral("unknown battery code"), 404);
    QJsonArray days;
    // Kept in a local so that both iterators below belong to the same map. QMap runs in key order,
    // so the days come out oldest first.
    const QMap<QDate, EnergyCounters> byDay = m_world.energyByDay(*index);
    for (auto it = byDay.cbegin(); it != byDay.cend(); ++it) {
        QJsonObject day = energyJson(it.value());
        day.insert(QStringLiteral("date"), it.key().toString(Qt::ISODate));
        days.append(day);
    }
    return json(QJsonObject{{QStringLiteral("code"), code},
                            {QStringLiteral("zone"), QString::fromUtf8(m_world.config().siteZone.id())},
                            {QStringLiteral("until"), m_world.now().toString(Qt::ISODateWithMs)},
                            {QStringLiteral("days"), days},
                            {QStringLiteral("total"), energyJson(m_world.energyTotal(*index))}});
}

// Rebuilds the parameters as the text that parseFault() reads, which keeps the rules for names,
// codes and counts in one place. A drift, for example, becomes
// "endpoint=cloud-data&kind=cell-drift&value=7%3A-5".
ReplyPlan ControlApi::addFault(const HttpRequest& request) {
    const Params all = params(request);
    QStringList parts;
    for (const QString& key : {QStringLiteral("endpoint"), QStringLiteral("kind"), QStringLiteral("value"),
                               QStringLiteral("code"), QStringLiteral("times")}) {
        const QString v = param(all, key);
        // Percent-encoding keeps an '&' or '=' inside a value from being read as a separator. An
        // empty value is left out, which parseFault() reads the same way.
        if (!v.isEmpty())
            parts << key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(v));
    }
    // parseFault() recognises this form by an '&' or a leading "endpoint=". Without the prefix, a
    // lone kind=drop would be read as the short form; with it, the answer is that the endpoint ''
    // is unknown.
    if (parts.isEmpty() || !parts.first().startsWith(QLatin1String("endpoint=")))
        parts.prepend(QStringLiteral("endpoint="));
    const tl::expected<Fault, QString> fault = parseFault(parts.join(QLatin1Char('&')));
    if (!fault)
        return jsonError(fault.error());
    // parseFault() has validated the fault without the configured cell count. This second check
    // supplies it, so a drift on a cell that the configured batteries lack is refused.
    if (auto valid = validateFault(*fault, m_world.config().cellCount); !valid)
        return jsonError(valid.error());
    const Fault added = m_world.addFault(*fault);
    return json(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("fault"), added.toJson()}});
}

ReplyPlan ControlApi::clearFaults(const HttpRequest& request) {
    const Params all = params(request);
    const QString endpointText = param(all, QStringLiteral("endpoint"));
    const std::optional<Endpoint> endpoint = endpointFromName(endpointText);
    // An unknown name must stop here. Passed on, the empty optional would mean every endpoint and
    // clear far more than was asked; leaving the parameter out does mean that.
    if (!endpointText.isEmpty() && !endpoint)
        return jsonError(QStringLiteral("unknown endpoint '%1'").arg(endpointText));
    const int n = m_world.faults().clear(endpoint, param(all, QStringLiteral("code")));
    return json(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("cleared"), n}});
}

ReplyPlan ControlApi::requests(const HttpRequest& request) const {
    // No limit gives 100. Text that is not a number converts to 0, which is raised to 1.
    const int limit =
        qBound(1, request.queryValue(QStringLiteral("limit"), QStringLiteral("100")).toInt(), 1000);
    const QList<RequestRecord>& log = m_world.log().records();
    QJsonArray list;
    // Lists the last `limit` records in log order: 250 records with a limit of 100 start at 150,
    // while 30 records would give -70 and start at 0.
    for (qsizetype i = std::max<qsizetype>(0, log.size() - limit); i < log.size(); ++i)
        list.append(recordJson(log.at(i)));
    return json(list);
}

// Changes are applied in a fixed order, whatever their order in the request: set, advance, speed,
// frozen. With set=2024-05-01T12:00:00Z and advance=60, the minute is therefore added to the new
// time.
ReplyPlan ControlApi::setClock(const HttpRequest& request) {
    const Params all = params(request);
    const QString set = param(all, QStringLiteral("set"));
    const QString advance = param(all, QStringLiteral("advance"));
    const QString speed = param(all, QStringLiteral("speed"));
    const QString frozen = param(all, QStringLiteral("frozen"));
    SimClock& clock = m_world.clock();
    if (!set.isEmpty()) {
        // Text without an offset or a Z is read by Qt as local time.
        const QDateTime at = QDateTime::fromString(set, Qt::ISODateWithMs);
        if (!at.isValid())
            return jsonError(QStringLiteral("set needs an ISO 8601 time such as 2024-05-01T12:00:00Z"));
        clock.setTime(at);
    }
    if (!advance.isEmpty()) {
        bool ok = false;
        const double seconds = advance.toDouble(&ok);
        if (!ok || std::abs(seconds) > 3.2e9)
            return jsonError(QStringLiteral("advance needs a number of seconds"));
        // The clock takes whole milliseconds, so 1.5 becomes 1500 and anything finer is cut off.
        clock.advance(static_cast<qint64>(seconds * 1000.0));
    }
    if (!speed.isEmpty()) {
        bool ok = false;
        const double factor = speed.toDouble(&ok);
        if (!ok || !(factor > 0) || factor > 1e6)
            return jsonError(QStringLiteral("speed needs a factor above 0"));
        clock.setSpeed(factor);
    }
    // Any other text, such as "false" or "0", unfreezes the clock; leaving the parameter out keeps
    // the state.
    if (!frozen.isEmpty())
        clock.setFrozen(frozen == QLatin1String("true") || frozen == QLatin1String("1"));
    QJsonObject reply = clockJson(m_world);
    reply.insert(QStringLiteral("ok"), true);
    return json(reply);
}

ReplyPlan ControlApi::setBattery(const HttpRequest& request) {
    const Params all = params(request);
    const std::optional<int> index = m_world.batteryIndex(param(all, QStringLiteral("code")));
    if (!index)
        return jsonError(QStringLiteral("unknown battery code"), 404);
    BatteryModel& battery = m_world.battery(*index);
    const QString soc = param(all, QStringLiteral("soc"));
    if (!soc.isEmpty()) {
        bool ok = false;
        const double percent = soc.toDouble(&ok);
        if (!ok || percent < 0 || percent > 100)
            return jsonError(QStringLiteral("soc needs a percentage from 0 to 100"));
        battery.stateOfChargeAt(m_world.now()); // bring the model up to now first
        battery.setStateOfCharge(percent);
    }
    const QString firmware = param(all, QStringLiteral("firmware"));
    if (!firmware.isEmpty())
        battery.setFirmwareVersion(firmware);
    // Picks the entry by battery index, which needs the module directory to list the batteries in
    // index order without gaps.
    return json(batteriesJson().at(*index));
}

} // namespace zsim
