#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <tl/expected.hpp>
#include <utility>

namespace zsim {

// Where a fault applies.
enum class Endpoint {
    cloudData,     // cloud GET /data.php                    ("cloud-data")
    cloudPara,     // cloud GET /para.php                    ("cloud-para")
    moduleData,    // module GET /data on its data port (80) ("module-data")
    moduleUpgrade, // module port 7000: GET /data and POST /ota ("module-upgrade")
    validate,      // cloud GET /validate_code.php           ("validate")
    deleteRule,    // cloud POST /api/delete_rule.php        ("delete-rule")
    ota,           // cloud GET /ota/...                     ("ota")
    echo,          // public IP echo service                 ("echo")
    setup,         // setup-mode module                      ("setup")
};

// What goes wrong. Faults of different kinds on the same request combine (a delay and a nan
// body, say); `value` is read per kind as documented next to each.
enum class FaultKind {
    status,      // reply with status `value` (default 500) and a small JSON error body
    delay,       // answer `value` ms late (default 12000, longer than the app's 10 s limits)
    hang,        // accept the connection, read the request, never answer
    drop,        // read the request, then close the connection without a reply
    notJson,     // status 200 with an HTML body that is not JSON
    nan,         // figures listed in `value` (default "power,current") written as bare nan / NaN
    latin1,      // "charset=iso-8859-1" reply, body encoded in Latin-1, with a text figure
                 // holding non-ASCII characters ("device_name": "Chaufferie Süd, 23 °C, é")
    missing,     // figures listed in `value` (default "state_of_charge,current") set to 2147483647
    absent,      // figures listed in `value` (default "current") left out of the reply altogether
    tsStale,     // ts `value` seconds in the past (default 7200)
    tsFuture,    // ts `value` seconds in the future (default 3600)
    tsInteger,   // ts as an integer count of seconds since the epoch
    tsAbsent,    // no ts member
    emptySensor, // cloud: "sensor": {}; module: a reply with no figures
};

struct Fault {
    Fault() = default;
    Fault(Endpoint e, FaultKind k, QString v = {}, QString c = {}, int n = -1)
        : endpoint(e), kind(k), code(std::move(c)), value(std::move(v)), times(n) {}

    Endpoint endpoint = Endpoint::cloudData;
    FaultKind kind = FaultKind::status;
    QString code;   // battery code; empty = every battery (and endpoints that have none)
    QString value;  // empty = the kind's default
    int times = -1; // how many requests it still applies to; -1 = until cleared

    QJsonObject toJson() const;
};

// The combined effect of every fault matching one request.
struct ActiveFaults {
    std::optional<int> status;
    int delayMs = 0;
    bool hang = false;
    bool drop = false;
    bool notJson = false;
    bool latin1 = false;
    bool emptySensor = false;
    QStringList nanKeys;
    QStringList missingKeys;
    QStringList absentKeys;
    enum class Ts { normal, stale, future, integer, absent } ts = Ts::normal;
    qint64 tsShiftSeconds = 0; // signed shift for Stale (negative) and Future (positive)
    QStringList names;         // kind names, for the request log

    bool any() const { return !names.isEmpty(); }
};

QString endpointName(Endpoint e);
std::optional<Endpoint> endpointFromName(const QString& name);
QString faultKindName(FaultKind k);
std::optional<FaultKind> faultKindFromName(const QString& name);
QStringList allEndpointNames();
QStringList allFaultKindNames();

// Parses a fault from the command line's short form "endpoint:kind[=value][@code][*times]"
// (e.g. "cloud-data:delay=12000@10458", "module-data:nan=power,current", "echo:status=503*2")
// or from query-style text "endpoint=...&kind=...&value=...&code=...&times=...".
// On error returns why the text is not a fault.
tl::expected<Fault, QString> parseFault(const QString& text);
// Checks a fault's kind-specific value (a number where one is needed).
tl::expected<void, QString> validateFault(const Fault& fault);

// The faults in force. A request looks up its endpoint and battery code; a fault with the
// same code wins over an every-battery fault of the same kind.
class FaultTable {
public:
    void add(const Fault& fault); // replaces a fault of the same endpoint, kind and code
    // Removes faults; an empty `code` or absent `endpoint` matches all. Returns how many.
    int clear(const std::optional<Endpoint>& endpoint = std::nullopt, const QString& code = {});
    const QList<Fault>& faults() const { return m_faults; }
    bool isEmpty() const { return m_faults.isEmpty(); }

    // The faults for one request; counts down the `times` of those that apply.
    ActiveFaults take(Endpoint endpoint, const QString& code);

private:
    QList<Fault> m_faults;
};

} // namespace zsim
