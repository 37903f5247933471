/*
 * Turns a state of charge into a cell voltage by straight-line interpolation between neighbouring
 * points of a fixed table, which must stay sorted by rising charge.
 */
#include "sim/lifepo4.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace zsim {

namespace {
struct CurvePoint {
    double soc;
    double volts;
};

// A typical LiFePO4 resting curve (prismatic cells, room temperature).
constexpr std::array<CurvePoint, 18> kCurve{{
    {0.0, 2.50},
    {2.0, 2.90},
    {5.0, 3.05},
    {10.0, 3.18},
    {15.0, 3.22},
    {20.0, 3.25},
    {30.0, 3.275},
    {40.0, 3.29},
    {50.0, 3.30},
    {60.0, 3.31},
    {70.0, 3.32},
    {80.0, 3.33},
    {90.0, 3.34},
    {95.0, 3.36},
    {97.0, 3.38},
    {98.5, 3.42},
    {99.5, 3.46},
    {100.0, 3.50},
}};
} // namespace

double lifepo4OpenCircuitVoltage(double stateOfChargePercent) {
    const double soc = std::clamp(stateOfChargePercent, 0.0, 100.0);
    // This finds the first point strictly above soc, so a soc that equals a point becomes lo with
    // t = 0, and hi.soc - lo.soc stays above zero.
    const auto upper = std::upper_bound(kCurve.begin(), kCurve.end(), soc,
                                        [](double value, const CurvePoint& p) { return value < p.soc; });
    if (upper == kCurve.begin())
        return kCurve.front().volts;
    if (upper == kCurve.end())
        return kCurve.back().volts;
    const CurvePoint& hi = *upper;
    const CurvePoint& lo = *std::prev(upper);
    // For 25 %, lo is 20 % (3.25 V) and hi is 30 % (3.275 V), so t = 0.5 and the result is 3.2625
    // V.
    const double t = (soc - lo.soc) / (hi.soc - lo.soc);
    return lo.volts + (hi.volts - lo.volts) * t;
}

} // namespace zsim
