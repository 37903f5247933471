/*
 * Maps figures to bands, durations and positions with pure functions that share no state.
 * Thresholds are tested in ascending order with the upper limit included, so a gauge value of 20
 * is red and 20.5 is orange.
 */
#include "core/dashboard/indicator_logic.h"

#include <algorithm>
#include <cmath>

namespace dashboard {

namespace {
double numberOrZero(double value) {
    return std::isnan(value) ? 0.0 : value;
}
} // namespace

SocBand gaugeBand(bool connectedOrHasData, double soc) {
    if (!connectedOrHasData)
        return SocBand::grey;
    // NaN must become 0 before the clamp: it fails every <= test and would otherwise end up green.
    const double s = std::clamp(numberOrZero(soc), 0.0, 100.0);
    if (s <= 20)
        return SocBand::red;
    if (s <= 40)
        return SocBand::orange;
    if (s <= 80)
        return SocBand::lightGreen;
    return SocBand::green;
}

SocBand stripBand(double soc) {
    const double s = numberOrZero(soc);
    if (s <= 20)
        return SocBand::red;
    if (s <= 35)
        return SocBand::orange;
    return SocBand::green;
}

int mapPowerToDuration(double power) {
    // The sign, which tells charging from discharging, does not affect the speed: -900 W is taken
    // as 900 and gives 3000 ms.
    const double p = std::abs(power);
    if (std::isnan(p))
        return 500;
    if (p <= 440)
        return 5000;
    if (p <= 880)
        return 4000;
    if (p <= 1320)
        return 3000;
    if (p <= 1760)
        return 2000;
    return 500;
}

double flowDotPosition(double t, double current) {
    if (current < 0)
        return t;
    if (current > 0)
        return 1.0 - t;
    return 0.0;
}

bool flowShowsDot(double current) {
    return current != 0 && !std::isnan(current);
}

bool flowAnimates(bool hasData, double current) {
    return hasData && flowShowsDot(current);
}

bool flowRestarts(double oldPower, bool oldHasData, double newPower, bool newHasData) {
    if (oldHasData != newHasData)
        return true;
    // NaN != NaN is true, so without this test each update would restart the animation while the
    // power stays NaN.
    if (std::isnan(oldPower) && std::isnan(newPower))
        return false;
    return oldPower != newPower;
}

} // namespace dashboard
