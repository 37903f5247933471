#pragma once

#include <QDateTime>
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
    cellDrift,   // cell voltages: `value` is "<cell>:<mV per day>" (default "1:-5"): that cell
                 // drifts from its normal voltage by the rate times the simulated days since the
                 // fault was added. A lasting condition of the battery: filed under any figure
                 // endpoint it shifts the cell in every reply that carries cell voltages
                 // (cloud-data, module-data, module-upgrade), takes no `times`, and a second
                 // drift of the same cell and battery replaces the first.
};

// Cells in series a battery may have, and so the highest cell a cell drift may name.
inline constexpr int kMaxCellCount = 32;

struct Fault {
    Fault() = default;
    Fault(Endpoint e, FaultKind k, QString v = {}, QString c = {}, int n = -1)
        : endpoint(e), kind(k), code(std::move(c)), value(std::move(v)), times(n) {}

    Endpoint endpoint = Endpoint::cloudData;
    FaultKind kind = FaultKind::status;
    QString code;    // battery code; empty = every battery (and endpoints that have none)
    QString value;   // empty = the kind's default
    int times = -1;  // how many requests it still applies to; -1 = until cleared
    QDateTime since; // simulated time it was added (World::addFault sets it); a cell drift counts from it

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
    // The cell drifts in force for the battery, one per cell.
    struct CellDrift {
        int cell = 1; // 1-based
        double millivoltsPerDay = 0;
        QDateTime since;
    };
    QList<CellDrift> cellDrifts;
    QStringList names; // kind names, for the request log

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
// Checks a fault's kind-specific value (a number where one is needed, a cell drift's cell among
// the battery's `cellCount` cells and its endpoint one that carries cell voltages).
tl::expected<void, QString> validateFault(const Fault& fault, int cellCount = kMaxCellCount);

// The faults in force. A request looks up its endpoint and battery code; a fault with the
// same code wins over an every-battery fault of the same kind.
class FaultTable {
public:
    // Replaces a fault of the same endpoint, kind and code (a cell drift: of the same code and
    // cell, whatever its endpoint).
    void add(const Fault& fault);
    // Removes faults; an empty `code` or absent `endpoint` matches all. Returns how many.
    int clear(const std::optional<Endpoint>& endpoint = std::nullopt, const QString& code = {});
    const QList<Fault>& faults() const { return m_faults; }
    bool isEmpty() const { return m_faults.isEmpty(); }

    // The faults for one request; counts down the `times` of those that apply. Every figure
    // endpoint gets the battery's cell drifts, whichever figure endpoint they were filed under;
    // for a cell, the battery's own drift wins over an every-battery drift.
    ActiveFaults take(Endpoint endpoint, const QString& code);

private:
    void takeCellDrifts(ActiveFaults& active, Endpoint endpoint, const QString& code) const;

    QList<Fault> m_faults;
};

} // namespace zsim
