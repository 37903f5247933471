/*
 * Turns the body of a BMS parameter reply into a typed set, and that set into display texts.
 * readParameterReply decodes and parses the bytes, and valueOf tags each entry with the form it
 * had in the JSON; that kind later decides how the value is printed and whether it can serve as a
 * number. The functions keep no state between calls and share one constant table, which supplies
 * labels, descriptions and screen order. The settings groups walk that table, while the resistance
 * rows take their keys from the cell count or, failing that, from the set itself.
 */
#include "core/detail/parameter_format.h"

#include "core/platform/json.h"
#include "core/telemetry/protocol.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace detail {

namespace {
// The keys are compared as Latin-1, but label and description hold characters such as ° and µ, so
// they have to be converted with fromUtf8.
struct ParameterInfo {
    const char* key;
    const char* label;
    const char* description;
};

// Display order; the first five form "Basic Settings".
constexpr ParameterInfo kParameters[] = {
    {"cell_count", "Cell Count", "Number of cells connected in series."},
    {"total_battery_capacity_setting", "Battery Capacity (Ah)", "Configured capacity in Ah."},
    {"balance_trigger_voltage", "Balance Trigger Voltage (V)", "Threshold voltage to start balancing."},
    {"total_battery_capacity", "Total Battery Capacity (Ah)", "Actual capacity setting in Ah."},
    {"balance_starting_voltage", "Balance Start Voltage (V)", "Voltage at which balancing begins."},
    {"cell_voltage_overvoltage_protection", "Overvoltage Protect (V)",
     "Voltage above which overvoltage cut-off triggers."},
    {"cell_voltage_overvoltage_recovery", "Overvoltage Recover (V)", "Voltage to clear overvoltage cut-off."},
    {"cell_voltage_undervoltage_protection", "Undervoltage Protect (V)",
     "Voltage below which undervoltage cut-off triggers."},
    {"cell_voltage_undervoltage_recovery", "Undervoltage Recover (V)",
     "Voltage to clear undervoltage cut-off."},
    {"voltage_calibration", "Voltage Calibration (V)", "Offset adjustment for voltage readings."},
    {"current_calibration", "Current Calibration (A)", "Offset adjustment for current readings."},
    {"power_off_voltage", "Power-Off Voltage (V)", "Shutdown voltage to protect battery."},
    {"max_balance_current", "Max Balance Current (A)", "Maximum balancing current (A)."},
    {"max_charge_current", "Max Charge Current (A)", "Maximum charging current (A)."},
    {"max_discharge_current", "Max Discharge Current (A)", "Maximum discharging current (A)."},
    {"charge_overcurrent_protection_delay", "Charge OC Delay (s)",
     "Delay before charge overcurrent protection."},
    {"charge_overcurrent_protection_recovery_time", "Charge OC Recovery (s)",
     "Time to recover from charge OC."},
    {"discharge_overcurrent_protection_delay", "Discharge OC Delay (s)",
     "Delay before discharge overcurrent protection."},
    {"discharge_overcurrent_protection_recovery_time", "Discharge OC Recovery (s)",
     "Time to recover from discharge OC."},
    {"short_circuit_protection_delay", "Short-Circuit Delay (µs)", "Delay before short-circuit protection."},
    {"short_circuit_protection_recovery_time", "Short-Circuit Recovery (s)",
     "Time to recover from short-circuit."},
    {"charge_overtemperature_protection", "Charge OTP (°C)", "Temp above which charging stops."},
    {"charge_overtemperature_protection_recovery", "Charge OTP Release (°C)", "Temp to resume charging."},
    {"discharge_overtemperature_protection", "Discharge OTP (°C)", "Temp above which discharging stops."},
    {"discharge_overtemperature_protection_recovery", "Discharge OTP Release (°C)",
     "Temp to resume discharging."},
    {"charge_undertemperature_protection", "Charge UTP (°C)", "Temp below which charging stops."},
    {"charge_undertemperature_protection_recovery", "Charge UTP Release (°C)", "Temp to resume charging."},
    {"power_tube_overtemperature_protection", "MOSFET OTP (°C)", "MOSFET overtemp threshold."},
    {"power_tube_overtemperature_protection_recovery", "MOSFET OTP Release (°C)",
     "MOSFET temp clear threshold."},
};
// Splits the table by position, not by key: a row inserted among the first five pushes the fifth
// one into the advanced group unless this number grows too.
constexpr int kBasicCount = 5;

const char* const kWholeNumberKeys[] = {
    "cell_count",
    "total_battery_capacity_setting",
    "total_battery_capacity",
    "charge_overtemperature_protection",
    "charge_overtemperature_protection_recovery",
    "discharge_overtemperature_protection",
    "discharge_overtemperature_protection_recovery",
    "charge_undertemperature_protection",
    "charge_undertemperature_protection_recovery",
    "power_tube_overtemperature_protection",
    "power_tube_overtemperature_protection_recovery",
};

const QLatin1String kResistancePrefix("cell_resistance_");

// Returns a pointer into the constant table, so it stays valid for the whole run; nullptr means
// the key has no entry, and callers must test for it.
const ParameterInfo* infoOf(const QString& key) {
    for (const ParameterInfo& info : kParameters)
        if (key == QLatin1String(info.key))
            return &info;
    return nullptr;
}

bool isWholeNumberKey(const QString& key) {
    return std::any_of(std::begin(kWholeNumberKeys), std::end(kWholeNumberKeys),
                       [&](const char* k) { return key == QLatin1String(k); });
}

// The shortest decimal text that reads back to the same double, a whole value keeping ".0".
QString shortestReal(double v) {
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    // 100.0 first comes out as "100" and gets ".0" back, while 1e+20 is left alone because of its
    // exponent. The finite test keeps the suffix off "inf" and "nan".
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && std::isfinite(v))
        s += QStringLiteral(".0");
    return s;
}

ParameterValue valueOf(const nlohmann::json& v) {
    switch (v.type()) {
    case nlohmann::json::value_t::null:
        return ParameterValue::null();
    case nlohmann::json::value_t::number_integer:
        return ParameterValue::integer(v.get<std::int64_t>());
    // The parser stores non-negative whole numbers as unsigned, so ordinary counts arrive here and
    // negative ones in the case above.
    case nlohmann::json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // Built by hand because ParameterValue::integer takes a signed 64-bit number. The digits
        // stay exact over the full unsigned range, while the double is rounded for large values
        // beyond 2^53.
        return {ParameterValue::Kind::integer, double(u), QString::number(u)};
    }
    case nlohmann::json::value_t::number_float:
        return ParameterValue::real(v.get<double>());
    case nlohmann::json::value_t::string:
        return ParameterValue::fromText(QString::fromStdString(v.get<std::string>()));
    default:
        // Booleans, arrays and objects end here: they can still be shown as text, but cellCountOf
        // reads them as 0 and resistanceOf as infinity.
        return {ParameterValue::Kind::other, 0, jsonTextForLog(v)};
    }
}

// Covers the half-open range from..to-1, so the two groups meet at kBasicCount without sharing a
// key.
QStringList keysOf(int from, int to) {
    QStringList keys;
    for (int i = from; i < to; ++i)
        keys << QLatin1String(kParameters[i].key);
    return keys;
}

// Reads what follows the last underscore: "cell_resistance_12" gives 12. A suffix that is not a
// whole number gives 0 and so sorts ahead of the numbered cells.
qint64 suffixNumber(const QString& key) {
    bool ok = false;
    const qint64 n = key.mid(key.lastIndexOf(QLatin1Char('_')) + 1).toLongLong(&ok);
    return ok ? n : 0;
}

// cell_count as a whole number: a number's integer part or a text holding a whole number.
qint64 cellCountOf(const ParameterSet& parameters) {
    const auto it = parameters.constFind(QStringLiteral("cell_count"));
    if (it == parameters.cend())
        return 0;
    // A result of 0 or below tells cellResistanceKeys that there is no usable count. A number is
    // truncated, so 16.9 becomes 16.
    switch (it->kind) {
    case ParameterValue::Kind::integer:
    case ParameterValue::Kind::real: {
        const double t = std::trunc(it->number);
        // Far beyond any pack: the rows would never end. Such a count is unreadable.
        return std::isfinite(t) && std::abs(t) <= 10000 ? qint64(t) : 0;
    }
    case ParameterValue::Kind::text: {
        bool ok = false;
        // Only whole-number text passes: " 16 " gives 16, but "16.0" fails the conversion and
        // gives 0. Negative text is let through, as the caller tests for a count above 0.
        const qint64 n = it->text.trimmed().toLongLong(&ok);
        return ok && n <= 10000 ? n : 0;
    }
    default:
        return 0;
    }
}

// Infinity stands for "no reading", whether the key is absent, null, of another kind or unreadable
// text. resistanceRows relies on this marker to print "-- Ω", and NaN is mapped to it as well
// because NaN would break the comparisons there.
double resistanceOf(const ParameterSet& parameters, const QString& key) {
    const auto it = parameters.constFind(key);
    if (it == parameters.cend())
        return std::numeric_limits<double>::infinity();
    switch (it->kind) {
    case ParameterValue::Kind::integer:
    case ParameterValue::Kind::real:
        return it->number;
    case ParameterValue::Kind::text: {
        bool ok = false;
        const double d = it->text.trimmed().toDouble(&ok);
        return ok && !std::isnan(d) ? d : std::numeric_limits<double>::infinity();
    }
    default:
        return std::numeric_limits<double>::infinity();
    }
}

QString capitalisedPieces(const QString& key) {
    QStringList pieces = key.split(QLatin1Char('_'));
    // "cell_resistance_3" becomes "Cell Resistance 3". Two underscores in a row produce an empty
    // piece, which has no first character to change.
    for (QString& piece : pieces)
        if (!piece.isEmpty())
            piece[0] = piece.at(0).toUpper();
    return pieces.join(QLatin1Char(' '));
}
} // namespace

Result<ParameterSet> readParameterReply(const QByteArray& body, const QByteArray& contentType) {
    const Result<QByteArray> text = telemetry::decodeReplyUtf8(body, contentType);
    if (!text)
        return failure(text.error());
    // The words must be replaced before parsing, because JSON has no nan literal and a single one
    // would make the whole reply fail.
    const Result<nlohmann::json> json = parseJson(telemetry::replaceNanWords(*text));
    if (!json)
        return failure(json.error());
    // Points into the parsed document, so json has to outlive the loop below. A "sensor" entry
    // that is not an object is ignored here, and the outer object is used with that entry as an
    // ordinary parameter.
    const nlohmann::json* source = &*json;
    if (json->is_object()) {
        const auto sensor = json->find("sensor");
        if (sensor != json->end() && sensor->is_object())
            source = &*sensor;
    }
    if (!source->is_object())
        return failure(QStringLiteral("the reply is not a JSON object"));
    // The map orders entries by key, so the order of the reply is lost. An empty object gives an
    // empty set, which counts as success.
    ParameterSet set;
    for (auto it = source->begin(); it != source->end(); ++it)
        set.insert(QString::fromStdString(it.key()), valueOf(it.value()));
    return set;
}

QString parameterLabel(const QString& key) {
    const ParameterInfo* info = infoOf(key);
    return info ? QString::fromUtf8(info->label) : key;
}

QString parameterDescription(const QString& key) {
    const ParameterInfo* info = infoOf(key);
    return info ? QString::fromUtf8(info->description) : QString();
}

QStringList basicParameterKeys() {
    return keysOf(0, kBasicCount);
}

QStringList advancedParameterKeys() {
    return keysOf(kBasicCount, int(std::size(kParameters)));
}

// The key matters only for reals; the other kinds are printed from the stored text alone, or as
// "--".
QString parameterValueText(const QString& key, const ParameterValue& value) {
    switch (value.kind) {
    case ParameterValue::Kind::null:
        return QStringLiteral("--");
    case ParameterValue::Kind::integer:
        return value.text;
    case ParameterValue::Kind::real:
        return isWholeNumberKey(key) ? QString::number(value.number, 'f', 0) : shortestReal(value.number);
    case ParameterValue::Kind::text:
        return value.text.isEmpty() ? QStringLiteral("--") : value.text;
    case ParameterValue::Kind::other:
        return value.text;
    }
    // Reached only if kind holds something outside the enumerators.
    return QStringLiteral("--");
}

QList<ParameterGroup> parameterGroups(const ParameterSet& parameters) {
    QList<ParameterGroup> groups;
    const std::pair<QString, QStringList> wanted[] = {
        {QStringLiteral("Basic Settings"), basicParameterKeys()},
        {QStringLiteral("Advanced Settings"), advancedParameterKeys()}};
    for (const auto& [title, keys] : wanted) {
        ParameterGroup group{title, {}};
        // Walking the wanted keys rather than the set gives table order and leaves out keys
        // without a table entry. An absent key yields no row, whereas one present with null still
        // yields a row reading "--".
        for (const QString& key : keys) {
            const auto it = parameters.constFind(key);
            if (it != parameters.cend())
                group.rows << ParameterRow{key, parameterLabel(key), parameterDescription(key),
                                           parameterValueText(key, *it)};
        }
        if (!group.rows.isEmpty())
            groups << group;
    }
    return groups;
}

QStringList cellResistanceKeys(const ParameterSet& parameters) {
    QStringList keys;
    const qint64 n = cellCountOf(parameters);
    // A usable count wins over what the set contains: with a count of 4, four keys are returned
    // even if the reply held only two of them, and the other rows then show no reading.
    if (n > 0) {
        for (qint64 i = 1; i <= n; ++i)
            keys << kResistancePrefix + QString::number(i);
        return keys;
    }
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        if (it.key().startsWith(kResistancePrefix))
            keys << it.key();
    // The map yields text order, which puts cell_resistance_10 before cell_resistance_2; sorting
    // by suffix number corrects that. Keys with equal numbers keep their map order.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const QString& a, const QString& b) { return suffixNumber(a) < suffixNumber(b); });
    return keys;
}

QString ResistanceRow::accessibleText() const {
    QString text = label + QStringLiteral(": ") + value;
    if (rank == ResistanceRank::lowest)
        text += QStringLiteral(", lowest");
    else if (rank == ResistanceRank::highest)
        text += QStringLiteral(", highest");
    return text;
}

QList<ResistanceRow> resistanceRows(const ParameterSet& parameters) {
    const QStringList keys = cellResistanceKeys(parameters);
    QList<double> values;
    // values runs parallel to keys, one entry for each, which lets the loop below use a single
    // index for both.
    for (const QString& key : keys)
        values << resistanceOf(parameters, key);
    if (values.isEmpty())
        return {};
    const double lowest = *std::min_element(values.cbegin(), values.cend());
    const double highest = *std::max_element(values.cbegin(), values.cend());
    QList<ResistanceRow> rows;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const double v = values.at(i);
        ResistanceRow row;
        row.label = capitalisedPieces(keys.at(i));
        row.value =
            std::isinf(v) ? QStringLiteral("-- Ω") : QString::number(v, 'f', 3) + QStringLiteral(" Ω");
        // Comparing by value marks every tied row: 0.2, 0.2, 0.3 gives lowest, lowest, highest.
        // Lowest is tested first, so when all the values are equal every row is marked lowest.
        row.rank = v == lowest    ? ResistanceRank::lowest
                   : v == highest ? ResistanceRank::highest
                                  : ResistanceRank::normal;
        rows << row;
    }
    return rows;
}

} // namespace detail
