/*
 * Holds a compile-time table with one row per figure and hands it out as a whole span or as a
 * single row by id. The lookup is a plain array index, which works only because each row stands at
 * the position equal to its FigureId value; the build stops when that order breaks. The table is
 * constant and has static storage, so the spans and references handed out stay valid for the whole
 * run.
 */
#include "core/telemetry/figure_catalog.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace telemetry {
namespace {
// Fills the fields a figure does not have, such as a unit, a device class, a state class or a CSV
// column.
constexpr QLatin1String none{""};
// In Home Assistant this state class marks a present value that may rise and fall, while
// total_increasing marks a counter that grows and whose drop is taken as a restart of the count.
constexpr QLatin1String measurement{"measurement"};
constexpr QLatin1String totalIncreasing{"total_increasing"};
constexpr QLatin1String volt{"V"};
constexpr QLatin1String ampere{"A"};
constexpr QLatin1String watt{"W"};
constexpr QLatin1String ampereHour{"Ah"};
// The degree sign is the one Latin-1 byte that QLatin1String expects, not its two-byte UTF-8 form.
// The literal is split because a hex escape swallows all hex digits that follow, and C is one of
// them: joined, it would be a single escape too large for a char.
constexpr QLatin1String celsius{"\xb0"
                                "C"};
// Charge in coulombs (1 Ah = 3600 C), the base unit, so that a capacity divided by a current in
// amperes is a time in seconds like every other duration of the scrape.
constexpr QLatin1String coulombs{"C"};
// Scale of the ampere-hour rows: 100 Ah is exported as 360000 C, and divided by 10 A that gives
// 36000 s, or 10 hours.
constexpr double secondsPerHour = 3600;

using F = FigureId;
using L = QLatin1String;

// The values in a row follow the field order of FigureEntry. Just the two capacity rows give the
// last two fields; the others keep the defaults, meaning their own unit and a scale of 1. A new
// figure needs its enumerator, a row at the same position and a larger array size here;
// kFigureIdCount also has to follow if the enumerator becomes the last one.
constexpr std::array<FigureEntry, 24> catalog{{
    {F::stateOfCharge, L("state_of_charge"), L("State of charge"), L("%"), 1,
     L("zelvion_state_of_charge_percent"), L("battery"), measurement, L("state_of_charge_pct")},
    {F::totalVoltage, L("total_voltage"), L("Voltage"), volt, 3, L("zelvion_total_voltage_volts"),
     L("voltage"), measurement, L("voltage_v")},
    {F::current, L("current"), L("Current"), ampere, 3, L("zelvion_current_amperes"), L("current"),
     measurement, L("current_a")},
    {F::power, L("power"), L("Power"), watt, 1, L("zelvion_power_watts"), L("power"), measurement,
     L("power_w")},
    {F::chargingPower, L("charging_power"), L("Charging power"), watt, 1, L("zelvion_charging_power_watts"),
     L("power"), measurement, none},
    {F::dischargingPower, L("discharging_power"), L("Discharging power"), watt, 1,
     L("zelvion_discharging_power_watts"), L("power"), measurement, none},
    {F::nominalCapacity, L("total_battery_capacity_setting"), L("Nominal capacity"), ampereHour, 1,
     L("zelvion_nominal_capacity_coulombs"), none, measurement, none, coulombs, secondsPerHour},
    {F::capacityRemaining, L("capacity_remaining"), L("Remaining capacity"), ampereHour, 1,
     L("zelvion_capacity_remaining_coulombs"), none, measurement, none, coulombs, secondsPerHour},
    {F::cellCount, L("cell_count"), L("Cell count"), none, 0, L("zelvion_cells"), none, measurement, none},
    {F::minCellVoltage, L("min_cell_voltage"), L("Lowest cell voltage"), volt, 3,
     L("zelvion_min_cell_voltage_volts"), L("voltage"), measurement, none},
    {F::maxCellVoltage, L("max_cell_voltage"), L("Highest cell voltage"), volt, 3,
     L("zelvion_max_cell_voltage_volts"), L("voltage"), measurement, none},
    {F::minVoltageCell, L("min_voltage_cell"), L("Lowest cell"), none, 0, L("zelvion_min_voltage_cell"), none,
     measurement, none},
    {F::maxVoltageCell, L("max_voltage_cell"), L("Highest cell"), none, 0, L("zelvion_max_voltage_cell"),
     none, measurement, none},
    {F::deltaCellVoltage, L("delta_cell_voltage"), L("Cell voltage difference"), volt, 3,
     L("zelvion_delta_cell_voltage_volts"), L("voltage"), measurement, none},
    {F::averageCellVoltage, L("average_cell_voltage"), L("Average cell voltage"), volt, 3,
     L("zelvion_average_cell_voltage_volts"), L("voltage"), measurement, none},
    {F::balancingCurrent, L("balancing_current"), L("Balancing current"), ampere, 3,
     L("zelvion_balancing_current_amperes"), L("current"), measurement, none},
    {F::temperature1, L("temperature_sensor_1"), L("Temperature 1"), celsius, 1,
     L("zelvion_temperature_sensor_1_celsius"), L("temperature"), measurement, L("temperature_1_c")},
    {F::temperature2, L("temperature_sensor_2"), L("Temperature 2"), celsius, 1,
     L("zelvion_temperature_sensor_2_celsius"), L("temperature"), measurement, L("temperature_2_c")},
    {F::powerTubeTemperature, L("power_tube_temperature"), L("Power tube temperature"), celsius, 1,
     L("zelvion_power_tube_temperature_celsius"), L("temperature"), measurement, L("mos_temperature_c")},
    {F::environmentTemperature, L("environment_temperature"), L("Ambient temperature"), celsius, 1,
     L("zelvion_environment_temperature_celsius"), L("temperature"), measurement, none},
    {F::errorsBitmask, L("errors_bitmask"), L("Error bits"), none, 0, L("zelvion_errors_bitmask"), none, none,
     none},
    {F::chargingCycles, L("charging_cycles"), L("Charging cycles"), none, 0, L("zelvion_charging_cycles"),
     none, totalIncreasing, none},
    {F::cycleCount, L("cycle_count"), L("Cycle count"), none, 0, L("zelvion_cycles"), none, totalIncreasing,
     none},
    {F::totalRuntime, L("total_runtime"), L("Total runtime"), L("s"), 0, L("zelvion_total_runtime_seconds"),
     L("duration"), totalIncreasing, none},
}};

// The table is in the order of FigureId, so that an entry is found by its id at once.
constexpr bool inIdOrder() {
    // Catches swapped rows, and also a row left out: the array size is fixed, so the unfilled last
    // entry gets id 0, which does not match its index.
    for (std::size_t i = 0; i < catalog.size(); ++i)
        if (std::size_t(catalog[i].id) != i)
            return false;
    return true;
}
static_assert(inIdOrder());
} // namespace

// Figures matches reply keys against these rows and writes them back under the same keys, so a
// figure without a row here is not kept from a reply, cell voltages aside.
std::span<const FigureEntry> figureCatalog() {
    return catalog;
}

const FigureEntry& figureEntry(FigureId id) {
    // Q_ASSERT is normally compiled out of release builds, where the index below goes unchecked:
    // the id must be a declared enumerator that has a row.
    Q_ASSERT(std::size_t(id) < catalog.size() && catalog[std::size_t(id)].id == id);
    return catalog[std::size_t(id)];
}

} // namespace telemetry
