#pragma once

#include "core/telemetry/figures.h"

#include <QString>

// Time-to-target texts for one battery's figure map. Figures are read as real numbers; absent,
// null or non-number figures count as 0. A "\n" in a result is a line break.
namespace telemetry {

// Dashboard card text: direction from one signed power (reported power first, then charging_power,
// then discharging_power, then current × voltage); "~{h}H {m}M" to 100 % or to the 20 % reserve.
QString cardEstimate(const Figures& figures);

// Detail page text: direction from the significant one of charging_power / discharging_power, or
// from the sign of the current when both are derived.
QString detailEstimate(const Figures& figures);

} // namespace telemetry
