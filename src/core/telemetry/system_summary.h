#pragma once

#include "core/app/battery_config.h"
#include "core/telemetry/figures.h"
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The System Overview: the combined figures of the batteries the user selected.
namespace telemetry {

// The grid voltage setting as a number: every character but the digits and "." is dropped and the
// rest read as a decimal number; 0 when that fails (empty text, more than one point).
double gridVoltageNumber(const QString& gridVoltageText);

struct SystemSummary {
    double voltage = 0; // mean pack voltage of the batteries reporting one above 0 (V)
    double current = 0; // summed current, positive while charging (A)
    double power = 0;   // summed power, positive while charging (W)
    // summed power at the grid voltage (A); none without a grid voltage
    std::optional<double> gridCurrent = 0.0;
    double soc = 0;       // state of charge, each value and the result limited to 0..100 (%)
    bool hasData = false; // at least one battery is combined
    // soc is weighted by each battery's capacity (`total_battery_capacity_setting`), which every
    // combined battery reported above 0: the bank's own state of charge. Otherwise soc is the
    // plain mean of the batteries' values.
    bool socByCapacity = false;

    bool operator==(const SystemSummary&) const = default;
};

// Combines, in configuration order, every battery whose configuration `id` is a text listed in
// summaryBatteryIds, whose last poll succeeded and whose figure map is non-empty. The lists are
// indexed by configuration position; a missing entry counts as not connected / no figures.
SystemSummary computeSystemSummary(const QList<StoredBatteryConfig>& batteryConfigs,
                                   const QList<Figures>& batteryData, const QList<bool>& connectedFlags,
                                   const QStringList& summaryBatteryIds, const QString& gridVoltageText);

// The overview's number text: exactly `decimals` digits after the point (correctly rounded), then
// the unit, which carries its own leading space: summaryFormat(1, " V", 53) is "53.0 V".
QString summaryFormat(int decimals, const QString& unit, double value);

// The words under the overview's gauge saying how its state of charge was combined: "by capacity"
// or "average"; empty without data.
QString socBasisText(const SystemSummary& summary);

} // namespace telemetry
