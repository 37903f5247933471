/*
 * Describes the battery figures for outside tools and prepares values and names for them. The
 * catalogue is one constant table, handed out as a view, that ties each figure's key to its label,
 * unit, classes and gauge name. Cell voltages vary in number with the battery, so cellVoltages()
 * reads them from the figure map by numbered key instead. topicSafe() is independent of both and
 * cleans a text for use as a topic part or identifier.
 */
#include "core/outputs/figure_catalog.h"

#include <QJsonValue>
#include <algorithm>
#include <array>
#include <cmath>

namespace outputs {
namespace {
constexpr QLatin1String none{""};
constexpr QLatin1String measurement{"measurement"};
constexpr QLatin1String totalIncreasing{"total_increasing"};
constexpr QLatin1String coulombs{"C"};
// Serves as the scale from ampere-hours to coulombs: 100 Ah is exported as 360000 C, and dividing
// that by a 10 A current gives 36000 s, or ten hours.
constexpr double secondsPerHour = 3600;

// Entries are filled by position in the order of FigureInfo's fields; leaving out the last two
// keeps the figure's own unit and a scale of 1. The array size must follow the number of entries:
// too many do not compile, too few leave blank figures at the end. The degree sign is the single
// Latin-1 byte b0, and its literal is split before "C" because C is a hex digit and would
// otherwise be taken into the escape.
const std::array<FigureInfo, 24> catalog{{
    {QLatin1String("state_of_charge"), QLatin1String("State of charge"), QLatin1String("%"),
     QLatin1String("battery"), measurement, QLatin1String("zelvion_state_of_charge_percent")},
    {QLatin1String("total_voltage"), QLatin1String("Voltage"), QLatin1String("V"), QLatin1String("voltage"),
     measurement, QLatin1String("zelvion_total_voltage_volts")},
    {QLatin1String("current"), QLatin1String("Current"), QLatin1String("A"), QLatin1String("current"),
     measurement, QLatin1String("zelvion_current_amperes")},
    {QLatin1String("power"), QLatin1String("Power"), QLatin1String("W"), QLatin1String("power"), measurement,
     QLatin1String("zelvion_power_watts")},
    {QLatin1String("charging_power"), QLatin1String("Charging power"), QLatin1String("W"),
     QLatin1String("power"), measurement, QLatin1String("zelvion_charging_power_watts")},
    {QLatin1String("discharging_power"), QLatin1String("Discharging power"), QLatin1String("W"),
     QLatin1String("power"), measurement, QLatin1String("zelvion_discharging_power_watts")},
    // Charge in coulombs (1 Ah = 3600 C), the base unit, so that a capacity divided by a current
    // in amperes is a time in seconds like every other duration of the scrape.
    {QLatin1String("total_battery_capacity_setting"), QLatin1String("Nominal capacity"), QLatin1String("Ah"),
     none, measurement, QLatin1String("zelvion_nominal_capacity_coulombs"), coulombs, secondsPerHour},
    {QLatin1String("capacity_remaining"), QLatin1String("Remaining capacity"), QLatin1String("Ah"), none,
     measurement, QLatin1String("zelvion_capacity_remaining_coulombs"), coulombs, secondsPerHour},
    {QLatin1String("cell_count"), QLatin1String("Cell count"), none, none, measurement,
     QLatin1String("zelvion_cells")},
    {QLatin1String("min_cell_voltage"), QLatin1String("Lowest cell voltage"), QLatin1String("V"),
     QLatin1String("voltage"), measurement, QLatin1String("zelvion_min_cell_voltage_volts")},
    {QLatin1String("max_cell_voltage"), QLatin1String("Highest cell voltage"), QLatin1String("V"),
     QLatin1String("voltage"), measurement, QLatin1String("zelvion_max_cell_voltage_volts")},
    {QLatin1String("min_voltage_cell"), QLatin1String("Lowest cell"), none, none, measurement,
     QLatin1String("zelvion_min_voltage_cell")},
    {QLatin1String("max_voltage_cell"), QLatin1String("Highest cell"), none, none, measurement,
     QLatin1String("zelvion_max_voltage_cell")},
    {QLatin1String("delta_cell_voltage"), QLatin1String("Cell voltage difference"), QLatin1String("V"),
     QLatin1String("voltage"), measurement, QLatin1String("zelvion_delta_cell_voltage_volts")},
    {QLatin1String("average_cell_voltage"), QLatin1String("Average cell voltage"), QLatin1String("V"),
     QLatin1String("voltage"), measurement, QLatin1String("zelvion_average_cell_voltage_volts")},
    {QLatin1String("balancing_current"), QLatin1String("Balancing current"), QLatin1String("A"),
     QLatin1String("current"), measurement, QLatin1String("zelvion_balancing_current_amperes")},
    {QLatin1String("temperature_sensor_1"), QLatin1String("Temperature 1"),
     QLatin1String("\xb0"
                   "C"),
     QLatin1String("temperature"), measurement, QLatin1String("zelvion_temperature_sensor_1_celsius")},
    {QLatin1String("temperature_sensor_2"), QLatin1String("Temperature 2"),
     QLatin1String("\xb0"
                   "C"),
     QLatin1String("temperature"), measurement, QLatin1String("zelvion_temperature_sensor_2_celsius")},
    {QLatin1String("power_tube_temperature"), QLatin1String("Power tube temperature"),
     QLatin1String("\xb0"
                   "C"),
     QLatin1String("temperature"), measurement, QLatin1String("zelvion_power_tube_temperature_celsius")},
    {QLatin1String("environment_temperature"), QLatin1String("Ambient temperature"),
     QLatin1String("\xb0"
                   "C"),
     QLatin1String("temperature"), measurement, QLatin1String("zelvion_environment_temperature_celsius")},
    {QLatin1String("errors_bitmask"), QLatin1String("Error bits"), none, none, none,
     QLatin1String("zelvion_errors_bitmask")},
    {QLatin1String("charging_cycles"), QLatin1String("Charging cycles"), none, none, totalIncreasing,
     QLatin1String("zelvion_charging_cycles")},
    {QLatin1String("cycle_count"), QLatin1String("Cycle count"), none, none, totalIncreasing,
     QLatin1String("zelvion_cycles")},
    {QLatin1String("total_runtime"), QLatin1String("Total runtime"), QLatin1String("s"),
     QLatin1String("duration"), totalIncreasing, QLatin1String("zelvion_total_runtime_seconds")},
}};
} // namespace

// The span points into the constant table and copies nothing, so it stays valid for as long as the
// program runs.
std::span<const FigureInfo> figureCatalog() {
    return catalog;
}

// The result can be shorter than `cell_count`, so callers must identify a cell by its `number` and
// not by its place in the list.
QList<CellVoltage> cellVoltages(const QJsonObject& figures) {
    QList<CellVoltage> cells;
    const QJsonValue count = figures.value(QLatin1String("cell_count"));
    // A missing count, or one stored as a string such as "16", gives an empty list; the cell keys
    // are then not looked at.
    if (!count.isDouble())
        return cells;
    // A module reports at most a few dozen cells; a wild count must not make a long loop.
    const int n = int(std::clamp(count.toDouble(), 0.0, 64.0));
    // The count was clamped before its conversion to int, since converting a double outside int's
    // range is undefined: -3 gives 0 cells, 16.9 gives 16 and 1000 gives 64. Numbering starts at
    // 1, and a gap does not shift it: with a count of 4 and no `cell_voltage_3`, the list holds
    // cells 1, 2 and 4.
    for (int i = 1; i <= n; ++i) {
        const QJsonValue v = figures.value(QStringLiteral("cell_voltage_%1").arg(i));
        if (v.isDouble() && std::isfinite(v.toDouble()))
            cells.append(CellVoltage{i, v.toDouble()});
    }
    return cells;
}

// Only ASCII letters and digits pass, so an accented letter becomes '_' too: "Bank 1/a" turns into
// "Bank_1_a". The mapping cannot be reversed and may merge texts, as "a/b" and "a+b" both give
// "a_b".
QString topicSafe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_';
        out.append(plain ? c : QChar(u'_'));
    }
    // An empty text still yields one character, so the topic level or identifier built from it is
    // not blank.
    return out.isEmpty() ? QStringLiteral("_") : out;
}

} // namespace outputs
