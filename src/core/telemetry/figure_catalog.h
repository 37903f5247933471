#pragma once

#include <QLatin1String>
#include <QStringView>
#include <cstddef>
#include <span>

namespace telemetry {

// Every figure of a battery's reply that the application keeps, hands on or writes out.
enum class FigureId {
    stateOfCharge,
    totalVoltage,
    current,
    power,
    chargingPower,
    dischargingPower,
    nominalCapacity,
    capacityRemaining,
    cellCount,
    minCellVoltage,
    maxCellVoltage,
    minVoltageCell,
    maxVoltageCell,
    deltaCellVoltage,
    averageCellVoltage,
    balancingCurrent,
    temperature1,
    temperature2,
    powerTubeTemperature,
    environmentTemperature,
    errorsBitmask,
    chargingCycles,
    cycleCount,
    totalRuntime,
};
inline constexpr std::size_t kFigureIdCount = std::size_t(FigureId::totalRuntime) + 1;

// The key of a cell's voltage in a reply is this prefix followed by the cell's number.
inline constexpr QLatin1String kCellVoltagePrefix{"cell_voltage_"};

// One figure, described once for every consumer: the key it has in a reply, how people and
// tools outside name it, its unit and resolution, its Prometheus gauge and its Home Assistant
// classes, and its column in a CSV export. Prometheus wants base units: where the figure's unit
// is not one, the gauge carries the figure times `metricScale`, in `metricUnit`.
struct FigureEntry {
    FigureId id;
    QLatin1String key;
    QLatin1String label;
    QLatin1String unit;
    int decimals; // the resolution the history keeps and the CSV writes
    QLatin1String metricName;
    QLatin1String deviceClass;                  // Home Assistant; empty: none
    QLatin1String stateClass;                   // Home Assistant; empty: none
    QLatin1String csvColumn;                    // empty: not a column of the history's export
    QLatin1String metricUnit = QLatin1String(); // empty: `unit`
    double metricScale = 1;
};

// Every figure, in the order a tool lists them (the order of FigureId).
std::span<const FigureEntry> figureCatalog();
const FigureEntry& figureEntry(FigureId id);

// A cell's voltage, by the cell's number (from 1).
struct CellVoltage {
    int number = 0;
    double volts = 0;
    friend bool operator==(const CellVoltage&, const CellVoltage&) = default;
};

} // namespace telemetry
