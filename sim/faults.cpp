/*
 * Turns fault descriptions into table entries, and table entries into the effects on one request.
 * Text goes through parseFault() and validateFault() into a Fault, FaultTable::add() stores it or
 * replaces the entry it matches, and take() gathers what applies to an endpoint and battery code
 * into an ActiveFaults. The two name tables serve lookups in both directions, and the order of the
 * kinds also sets the order in which take() applies them. Since take() counts limited faults down
 * and removes spent ones, calling it twice for one request would use up two counts.
 */
#include "sim/faults.h"

#include <QMap>
#include <QUrlQuery>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace zsim {

namespace {
// Each value of an enumeration with its name, as the command line and the control API spell it.
template <typename T, std::size_t N> using NameTable = std::array<std::pair<T, const char*>, N>;

// Gives a null string for a value the table lacks, so a new enumerator needs its row here before
// it can be shown, listed or parsed.
template <typename T, std::size_t N> QString nameIn(const NameTable<T, N>& table, T value) {
    for (const auto& [entry, name] : table)
        if (entry == value)
            return QString::fromLatin1(name);
    return {};
}

// The match is exact: case and spaces are not adjusted, so "Status" finds nothing. parseFault()
// trims before it asks.
template <typename T, std::size_t N>
std::optional<T> valueIn(const NameTable<T, N>& table, const QString& name) {
    for (const auto& [value, text] : table)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

template <typename T, std::size_t N> QStringList namesIn(const NameTable<T, N>& table) {
    QStringList out;
    for (const auto& entry : table)
        out.append(QString::fromLatin1(entry.second));
    return out;
}

// The size must equal the number of rows. A spare slot would hold a null name, which an empty
// endpoint text would then match.
constexpr NameTable<Endpoint, 9> kEndpoints{{
    {Endpoint::cloudData, "cloud-data"},
    {Endpoint::cloudPara, "cloud-para"},
    {Endpoint::moduleData, "module-data"},
    {Endpoint::moduleUpgrade, "module-upgrade"},
    {Endpoint::validate, "validate"},
    {Endpoint::deleteRule, "delete-rule"},
    {Endpoint::ota, "ota"},
    {Endpoint::echo, "echo"},
    {Endpoint::setup, "setup"},
}};

// The order matters: take() walks this table, so where two kinds set the same field, the later row
// wins.
constexpr NameTable<FaultKind, 15> kKinds{{
    {FaultKind::status, "status"},
    {FaultKind::delay, "delay"},
    {FaultKind::hang, "hang"},
    {FaultKind::drop, "drop"},
    {FaultKind::notJson, "not-json"},
    {FaultKind::nan, "nan"},
    {FaultKind::latin1, "latin1"},
    {FaultKind::missing, "missing"},
    {FaultKind::absent, "absent"},
    {FaultKind::tsStale, "ts-stale"},
    {FaultKind::tsFuture, "ts-future"},
    {FaultKind::tsInteger, "ts-integer"},
    {FaultKind::tsAbsent, "ts-absent"},
    {FaultKind::emptySensor, "empty-sensor"},
    {FaultKind::cellDrift, "cell-drift"},
}};

constexpr char kDefaultCellDrift[] = "1:-5";

struct CellDriftRate {
    // Cells count from 1, so 0 is not a usable cell.
    int cell = 0;
    double millivoltsPerDay = 0;
};

// "<cell>:<mV per day>", e.g. "7:-5"; the cell is checked against the cell count elsewhere.
std::optional<CellDriftRate> cellDriftRate(const QString& value) {
    // A blank value means cell 1 at -5 mV per day, so validation and use agree on the default.
    const QString text = value.trimmed().isEmpty() ? QString::fromLatin1(kDefaultCellDrift) : value;
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    bool cellOk = false;
    bool rateOk = false;
    CellDriftRate rate;
    rate.cell = parts.at(0).trimmed().toInt(&cellOk);
    rate.millivoltsPerDay = parts.at(1).trimmed().toDouble(&rateOk);
    if (!cellOk || !rateOk || !std::isfinite(rate.millivoltsPerDay))
        return std::nullopt;
    return rate;
}

// The endpoints where a drift can show. validateFault() and takeCellDrifts() both ask here, so
// what is accepted and what is applied stay in step.
bool carriesCellVoltages(Endpoint e) {
    return e == Endpoint::cloudData || e == Endpoint::moduleData || e == Endpoint::moduleUpgrade;
}

// Decides whether a new fault replaces an old one. Kind and code must agree, and then the
// endpoint, whatever the value: status 503 replaces status 500. A drift is told apart by its cell
// instead, so 7:-8 replaces 7:-5 even from another endpoint, while 8:-5 stands beside it.
bool sameFault(const Fault& a, const Fault& b) {
    if (a.kind != b.kind || a.code != b.code)
        return false;
    if (a.kind != FaultKind::cellDrift)
        return a.endpoint == b.endpoint;
    const auto cellA = cellDriftRate(a.value);
    const auto cellB = cellDriftRate(b.value);
    return cellA && cellB && cellA->cell == cellB->cell;
}

// The fallback serves an empty value as well as one that is not a whole number.
qint64 numberOr(const QString& text, qint64 fallback) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? n : fallback;
}

// Empty items are skipped, so "power,,current" gives two keys, and "" or "," gives the fallback.
QStringList keysOr(const QString& text, const QStringList& fallback) {
    QStringList keys;
    for (const QString& k : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        keys.append(k.trimmed());
    return keys.isEmpty() ? fallback : keys;
}
} // namespace

QString endpointName(Endpoint e) {
    return nameIn(kEndpoints, e);
}

std::optional<Endpoint> endpointFromName(const QString& name) {
    return valueIn(kEndpoints, name);
}

QString faultKindName(FaultKind k) {
    return nameIn(kKinds, k);
}

std::optional<FaultKind> faultKindFromName(const QString& name) {
    return valueIn(kKinds, name);
}

QStringList allEndpointNames() {
    return namesIn(kEndpoints);
}

QStringList allFaultKindNames() {
    return namesIn(kKinds);
}

QJsonObject Fault::toJson() const {
    QJsonObject o{{QStringLiteral("endpoint"), endpointName(endpoint)},
                  {QStringLiteral("kind"), faultKindName(kind)},
                  {QStringLiteral("code"), code},
                  {QStringLiteral("value"), value},
                  {QStringLiteral("times"), times}};
    // A fault without a start time has no "since" key at all, rather than an empty one.
    if (since.isValid())
        o.insert(QStringLiteral("since"), since.toUTC().toString(Qt::ISODateWithMs));
    return o;
}

// Drift is handled first because its rules differ: it needs a fitting endpoint, no count, and a
// cell within the battery. The other kinds share the count check, and then only those that take a
// number have their value checked.
tl::expected<void, QString> validateFault(const Fault& fault, int cellCount) {
    auto fail = [](const QString& why) { return tl::make_unexpected(why); };
    if (fault.kind == FaultKind::cellDrift) {
        if (!carriesCellVoltages(fault.endpoint))
            return fail(QStringLiteral("cell-drift applies where cell voltages are served (cloud-data, "
                                       "module-data, module-upgrade), not to %1")
                            .arg(endpointName(fault.endpoint)));
        // A count of -1 means until cleared.
        if (fault.times != -1)
            return fail(QStringLiteral("cell-drift lasts until cleared; it takes no times"));
        const std::optional<CellDriftRate> rate = cellDriftRate(fault.value);
        if (!rate)
            return fail(QStringLiteral("cell-drift needs <cell>:<mV per day> with a finite rate, such as "
                                       "7:-5, not '%1'")
                            .arg(fault.value));
        if (rate->cell < 1)
            return fail(QStringLiteral("cell-drift: cells count from 1, not %1").arg(rate->cell));
        if (rate->cell > cellCount)
            return fail(QStringLiteral("cell-drift: cell %1 is not one of the cells 1 to %2")
                            .arg(rate->cell)
                            .arg(cellCount));
        return {};
    }
    if (fault.times == 0 || fault.times < -1)
        return fail(QStringLiteral("times must be a positive count"));
    // An empty value is valid for each of these kinds; take() fills in a default where one is
    // needed.
    if (fault.value.isEmpty())
        return {};
    bool ok = false;
    switch (fault.kind) {
    case FaultKind::status: {
        const int status = fault.value.toInt(&ok);
        if (!ok || status < 100 || status > 999)
            return fail(QStringLiteral("status needs a code from 100 to 999, not '%1'").arg(fault.value));
        return {};
    }
    case FaultKind::delay:
    case FaultKind::tsStale:
    case FaultKind::tsFuture: {
        // There is no upper limit here; take() caps a delay when it is used.
        const qint64 n = fault.value.toLongLong(&ok);
        if (!ok || n < 0)
            return fail(QStringLiteral("%1 needs a non-negative number, not '%2'")
                            .arg(faultKindName(fault.kind), fault.value));
        return {};
    }
    // The remaining kinds take a list of keys or ignore their value, so there is nothing to check.
    default:
        return {};
    }
}

// Reads two spellings: a query string, or the short form endpoint:kind=value@code*times. The short
// form is cut from the right: "cloud-data:status=503@B1*2" first gives up the count 2, then the
// code B1, and what is left splits into cloud-data, status and 503.
tl::expected<Fault, QString> parseFault(const QString& text) {
    Fault fault;
    QString endpointText;
    QString kindText;
    QString timesText;
    if (text.contains(QLatin1Char('&')) || text.startsWith(QLatin1String("endpoint="))) {
        const QUrlQuery q(text);
        endpointText = q.queryItemValue(QStringLiteral("endpoint"), QUrl::FullyDecoded);
        kindText = q.queryItemValue(QStringLiteral("kind"), QUrl::FullyDecoded);
        fault.value = q.queryItemValue(QStringLiteral("value"), QUrl::FullyDecoded);
        fault.code = q.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        timesText = q.queryItemValue(QStringLiteral("times"), QUrl::FullyDecoded);
    } else {
        QString rest = text.trimmed();
        const qsizetype star = rest.lastIndexOf(QLatin1Char('*'));
        if (star >= 0) {
            timesText = rest.mid(star + 1);
            rest.truncate(star);
        }
        const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            fault.code = rest.mid(at + 1);
            rest.truncate(at);
        }
        // The first colon is the separator, so the one inside "cloud-data:cell-drift=7:-5" stays
        // in the value.
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        // Without a colon the index is -1 and left() returns the whole text. The kind is then
        // empty and is reported as unknown below.
        endpointText = rest.left(colon);
        kindText = colon < 0 ? QString() : rest.mid(colon + 1);
        const qsizetype eq = kindText.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            fault.value = kindText.mid(eq + 1);
            kindText.truncate(eq);
        }
    }
    const auto endpoint = endpointFromName(endpointText.trimmed());
    if (!endpoint)
        return tl::make_unexpected(QStringLiteral("unknown endpoint '%1' (one of: %2)")
                                       .arg(endpointText, allEndpointNames().join(QLatin1String(", "))));
    const auto kind = faultKindFromName(kindText.trimmed());
    if (!kind)
        return tl::make_unexpected(QStringLiteral("unknown fault kind '%1' (one of: %2)")
                                       .arg(kindText, allFaultKindNames().join(QLatin1String(", "))));
    fault.endpoint = *endpoint;
    fault.kind = *kind;
    fault.code = fault.code.trimmed();
    // An empty code stands for every battery, and "*" is another way to write it.
    if (fault.code == QLatin1String("*"))
        fault.code.clear();
    // Without a count, the fault keeps the value that Fault starts with.
    if (!timesText.isEmpty()) {
        bool ok = false;
        fault.times = timesText.toInt(&ok);
        if (!ok || fault.times <= 0)
            return tl::make_unexpected(
                QStringLiteral("times must be a positive count, not '%1'").arg(timesText));
    }
    // The configured cell count is not at hand here; the control API validates again with it.
    if (auto valid = validateFault(fault); !valid)
        return tl::make_unexpected(valid.error());
    return fault;
}

// A match is overwritten whole, including its count and start time, so setting a fault again
// starts it afresh. It keeps its place in the list.
void FaultTable::add(const Fault& fault) {
    for (Fault& f : m_faults) {
        if (sameFault(f, fault)) {
            f = fault;
            return;
        }
    }
    m_faults.append(fault);
}

// No endpoint and an empty code each match everything. A given code matches only faults set for
// that very code, so faults for every battery stay. Returns how many were removed.
int FaultTable::clear(const std::optional<Endpoint>& endpoint, const QString& code) {
    const qsizetype before = m_faults.size();
    m_faults.removeIf([&](const Fault& f) {
        return (!endpoint || f.endpoint == *endpoint) && (code.isEmpty() || f.code == code);
    });
    return static_cast<int>(before - m_faults.size());
}

// Picks at most one fault of each kind, except for drifts, and writes its effect into the result.
// Kinds with no matching fault leave their fields untouched.
ActiveFaults FaultTable::take(Endpoint endpoint, const QString& code) {
    ActiveFaults active;
    for (const auto& entry : kKinds) {
        const FaultKind kind = entry.first;
        // Several drifts can hold at once, one for each cell, so they do not fit the single choice
        // below.
        if (kind == FaultKind::cellDrift) {
            takeCellDrifts(active, endpoint, code);
            continue;
        }
        Fault* chosen = nullptr;
        for (Fault& f : m_faults) {
            if (f.endpoint != endpoint || f.kind != kind)
                continue;
            // A fault set for this battery's own code ends the search and beats one for every
            // battery, wherever the two stand in the list. The one passed over is not counted
            // down.
            if (!f.code.isEmpty() && f.code == code) {
                chosen = &f;
                break;
            }
            if (f.code.isEmpty() && !chosen)
                chosen = &f;
        }
        if (!chosen)
            continue;
        const QString& v = chosen->value;
        switch (kind) {
        case FaultKind::status:
            active.status = static_cast<int>(numberOr(v, 500));
            break;
        case FaultKind::delay:
            // Milliseconds, capped at one hour, which also keeps the result within an int. An
            // empty value gives 12 seconds.
            active.delayMs = static_cast<int>(std::clamp<qint64>(numberOr(v, 12000), 0, 3'600'000));
            break;
        case FaultKind::hang:
            active.hang = true;
            break;
        case FaultKind::drop:
            active.drop = true;
            break;
        case FaultKind::notJson:
            active.notJson = true;
            break;
        case FaultKind::nan:
            active.nanKeys = keysOr(v, {QStringLiteral("power"), QStringLiteral("current")});
            break;
        case FaultKind::latin1:
            active.latin1 = true;
            break;
        case FaultKind::missing:
            active.missingKeys = keysOr(v, {QStringLiteral("state_of_charge"), QStringLiteral("current")});
            break;
        case FaultKind::absent:
            active.absentKeys = keysOr(v, {QStringLiteral("current")});
            break;
        case FaultKind::tsStale:
            active.ts = ActiveFaults::Ts::stale;
            // The value is a positive age in seconds, so it is negated: 60 becomes a shift of -60.
            active.tsShiftSeconds = -numberOr(v, 7200);
            break;
        case FaultKind::tsFuture:
            active.ts = ActiveFaults::Ts::future;
            active.tsShiftSeconds = numberOr(v, 3600);
            break;
        // This row comes after ts-stale and ts-future, so with one of them also active the mode
        // becomes integer while the shift already set stays.
        case FaultKind::tsInteger:
            active.ts = ActiveFaults::Ts::integer;
            break;
        case FaultKind::tsAbsent:
            active.ts = ActiveFaults::Ts::absent;
            break;
        case FaultKind::emptySensor:
            active.emptySensor = true;
            break;
        case FaultKind::cellDrift:
            break; // taken above
        }
        active.names.append(faultKindName(kind));
        // Unlimited faults hold -1 and are skipped by the first test. With a count of 2, the first
        // call leaves 1, the second reaches 0 and removes the fault, and a third no longer finds
        // it.
        if (chosen->times > 0 && --chosen->times == 0) {
            // Copied because removeIf() moves and destroys elements of the very list that `chosen`
            // points into.
            const Fault spent = *chosen;
            m_faults.removeIf([&spent](const Fault& f) {
                return f.endpoint == spent.endpoint && f.kind == spent.kind && f.code == spent.code;
            });
        }
    }
    return active;
}

// The endpoint a drift was set for is not compared: a drift set for cloud-data also shows on
// module-data and module-upgrade. Being const, this takes nothing off the table.
void FaultTable::takeCellDrifts(ActiveFaults& active, Endpoint endpoint, const QString& code) const {
    if (!carriesCellVoltages(endpoint))
        return;
    // Points into m_faults, which must not change until the loop below is done.
    QMap<int, const Fault*> perCell;
    for (const Fault& f : m_faults) {
        if (f.kind != FaultKind::cellDrift || (!f.code.isEmpty() && f.code != code))
            continue;
        const std::optional<CellDriftRate> rate = cellDriftRate(f.value);
        if (!rate)
            continue;
        const auto it = perCell.constFind(rate->cell);
        // For one cell, a drift for the battery's own code replaces one for every battery. With
        // 7:-5 for all and 7:-8 for B1, B1 gets -8 and the others -5.
        if (it == perCell.constEnd() || (it.value()->code.isEmpty() && !f.code.isEmpty()))
            perCell.insert(rate->cell, &f);
    }
    for (const Fault* f : std::as_const(perCell)) {
        // Dereferenced without a test because only values that parsed were put in the map. The
        // start time goes along, since the rate is per day.
        const CellDriftRate rate = *cellDriftRate(f->value);
        active.cellDrifts.append({rate.cell, rate.millivoltsPerDay, f->since});
    }
    // The name is listed once, however many cells drift.
    if (!perCell.isEmpty())
        active.names.append(faultKindName(FaultKind::cellDrift));
}

} // namespace zsim
