#pragma once

#include "sim/faults.h"
#include "sim/http_wire.h"

#include <QDateTime>
#include <QJsonObject>
#include <initializer_list>
#include <optional>

namespace zsim {

// The cloud's time text: "YYYY-MM-DD HH:MM:SS" in UTC.
QString cloudTimeText(const QDateTime& at);

// The figure that the Latin-1 fault adds, and its text.
inline constexpr char kLatin1FigureKey[] = "device_name";
QString latin1FigureText();

// Sets or removes `ts` of `payload` for data taken at `dataTime`, as the faults say.
void applyTimestamp(QJsonObject& payload, const QDateTime& dataTime, const ActiveFaults& faults);

// Shifts the cells that `faults` make drift by their drift at `figuresTime` (the rate times the
// simulated days since each fault was added, nothing before), keeping them in millivolts within
// the model's 2.5 to 3.65 V, and brings the cell summary (min and max with their cells, delta,
// average) in line with the served cells. total_voltage and power stay the model's: the shift is
// small against the pack, and they keep matching the energy counters.
void applyCellDrift(QJsonObject& figures, const QDateTime& figuresTime, const ActiveFaults& faults);

// Where the figure map lives in a reply: the cloud nests it under "sensor", a module
// serves it at top level.
enum class FigurePlace { sensor, topLevel };

// Serialises a figure reply, applying the body faults: empty sensor, missing-figure values,
// absent figures, bare nan words and the Latin-1 charset.
HttpReply figureReply(QJsonObject payload, FigurePlace place, const ActiveFaults& faults);

// Serialises any other JSON reply; only the Latin-1 fault changes it (charset and encoding).
HttpReply jsonReply(const QJsonObject& payload, const ActiveFaults& faults, int status = 200);

// A one-line text reply ("Not found\n"), as the modules, the echo service and the setup-mode
// module answer what they do not serve.
HttpReply textReply(const QString& line, int status);

// A path that a module or the setup-mode module serves, and the one method it takes there.
struct Route {
    const char* path;
    const char* method;
};

// Their text reply to a request that no route takes: 404 "Not found" for a path none serves,
// 405 "Use <method>" for a served path asked with another method; nothing when a route takes it.
std::optional<HttpReply> routeRefusal(const HttpRequest& request, std::initializer_list<Route> routes);

// The replies of the faults that replace the whole answer.
HttpReply statusFaultReply(int status);
HttpReply notJsonReply();

// Turns a plain reply into a plan, applying the connection faults (hang, drop, delay).
ReplyPlan planFor(HttpReply reply, const ActiveFaults& faults);
// A plan that sends `reply` at once: for requests that no fault applies to.
ReplyPlan plainPlan(HttpReply reply);

} // namespace zsim
