/*
 * Both texts start from the same seven figures, choose between charging and discharging, and
 * divide the ampere-hours still to go by a current computed as power over voltage. Charging runs
 * up to the full capacity, discharging down to a reserve of 20 % of it. They differ in how they
 * choose the direction and in their wording when little or no current flows. Nothing is kept
 * between calls.
 */
#include "core/telemetry/estimators.h"

#include <cmath>

namespace telemetry {

namespace {

struct Inputs {
    double capacity = 0;
    double remaining = 0;
    double voltage = 0;
    double power = 0;
    double current = 0;
    double chargingPower = 0;
    double dischargingPower = 0;
};

Inputs readInputs(const Figures& figures) {
    Inputs in;
    in.capacity = figures.numberOr(FigureId::nominalCapacity);
    in.remaining = figures.numberOr(FigureId::capacityRemaining);
    in.voltage = figures.numberOr(FigureId::totalVoltage);
    in.power = figures.numberOr(FigureId::power);
    in.current = figures.numberOr(FigureId::current);
    in.chargingPower = figures.numberOr(FigureId::chargingPower);
    in.dischargingPower = figures.numberOr(FigureId::dischargingPower);
    return in;
}

// "{h}H {m}M" with whole hours and whole minutes, both rounded down.
QString hoursAndMinutes(double hours) {
    const double h = std::floor(hours);
    // The fraction is below 1, so the minutes stay within 0 to 59: 2.75 hours gives "2H 45M".
    const double m = std::floor((hours - h) * 60);
    return QString::number(h, 'f', 0) + QLatin1String("H ") + QString::number(m, 'f', 0) + QLatin1Char('M');
}

// NaN already fails the comparison with 0; the second test rejects infinity.
bool usableDuration(double hours) {
    return hours > 0 && std::isfinite(hours);
}

} // namespace

QString cardEstimate(const Figures& figures) {
    const Inputs in = readInputs(figures);
    double p = in.power;
    // A power below 0.1 W counts as not reported and the substitutes are tried in turn. Positive
    // means charging here, hence the minus sign: 260 W of discharging power at 52 V gives p = -260
    // and below i = -5 A.
    if (std::fabs(p) < 0.1) {
        if (std::fabs(in.chargingPower) > 0.1)
            p = in.chargingPower;
        else if (std::fabs(in.dischargingPower) > 0.1)
            p = -in.dischargingPower;
        else if (std::fabs(in.voltage) > 0.1 && std::fabs(in.current) > 0.1)
            p = in.current * in.voltage;
    }
    // Has to come before the division by the voltage, and keeps the reserve above 0.
    if (in.capacity <= 0 || in.voltage <= 0)
        return QStringLiteral("N/A");

    const double i = p / in.voltage;
    const double reserve = 0.2 * in.capacity;
    // With 40 of 100 Ah left and i = 5 A, 60 / 5 gives "~12H 0M to 100%".
    if (i > 0.1 && in.remaining < in.capacity) {
        const double t = (in.capacity - in.remaining) / i;
        if (usableDuration(t))
            return QLatin1String("CHARGING:\n~") + hoursAndMinutes(t) + QLatin1String(" to 100%");
    } else if (i >= -0.1) {
        // A charging current above 0.1 A on a battery already at its capacity also enters the
        // outer branch; this test keeps it from the idle texts.
        if (std::fabs(i) <= 0.1) {
            // The order matters: of 100 Ah, 99 or more is full, above 20 is idle, and above 0 up
            // to 20 is below the reserve. Nothing remaining falls through to "Empty".
            if (in.remaining >= 0.99 * in.capacity)
                return QStringLiteral("Fully Charged");
            if (in.remaining <= reserve && in.remaining > 0)
                return QStringLiteral("Idle (Below 20%)");
            if (in.remaining > reserve)
                return QStringLiteral("Idle");
        }
    } else if (in.remaining > reserve) {
        // Only the charge above the reserve counts: 80 of 100 Ah at -5 A is (80 - 20) / 5 = 12
        // hours.
        const double t = (in.remaining - reserve) / std::fabs(i);
        if (usableDuration(t))
            return QLatin1String("DISCHARGING:\n~") + hoursAndMinutes(t) + QLatin1String(" to 20%");
    } else if (in.remaining > 0) {
        return QStringLiteral("DISCHARGING:\nBelow 20%");
    }
    return in.remaining <= 0 ? QStringLiteral("Empty") : QStringLiteral("N/A");
}

QString detailEstimate(const Figures& figures) {
    const Inputs in = readInputs(figures);
    double c = in.chargingPower;
    double d = in.dischargingPower;
    // A direction is derived only when neither reported power is significant. Its size comes from
    // the power, or else from voltage times current, and its side from the sign of the current, so
    // just one of c and d is replaced.
    if (std::fabs(c) < 0.1 && std::fabs(d) < 0.1) {
        if (std::fabs(in.power) > 0.1 && std::fabs(in.current) > 0.1) {
            if (in.current > 0)
                c = std::fabs(in.power);
            else if (in.current < 0)
                d = std::fabs(in.power);
        } else if (std::fabs(in.voltage) > 0.1 && std::fabs(in.current) > 0.1) {
            const double x = std::fabs(in.voltage * in.current);
            if (in.current > 0)
                c = x;
            else if (in.current < 0)
                d = x;
        }
    }
    const QString none = QStringLiteral("No Estimation Available");
    if (in.capacity <= 0 || in.voltage <= 0)
        return none;

    const double reserve = 0.2 * in.capacity;
    // The voltage is above 0 here but may be tiny. Up to 0.1 V the rate is 0, which the tests on
    // the result turn into `none` before it can become a divisor.
    const auto rate = [&in](double power) { return std::fabs(in.voltage) > 0.1 ? power / in.voltage : 0.0; };
    // Charging is tested first, so it wins when both powers are significant, unless the battery is
    // at capacity. 520 W at 52 V is 10 A; with 45 of 100 Ah left that is 5.5 hours, "5H 30M".
    if (std::fabs(c) > 0.1 && in.remaining < in.capacity) {
        const double i = rate(c);
        if (std::fabs(i) <= 0.1)
            return none;
        return QLatin1String("CHARGING:\n") + hoursAndMinutes((in.capacity - in.remaining) / i) +
               QLatin1String(" to 100%");
    }
    if (std::fabs(d) > 0.1 && in.remaining > 0) {
        if (in.remaining > reserve) {
            const double i = rate(d);
            if (std::fabs(i) <= 0.1)
                return none;
            return QLatin1String("DISCHARGING:\n") + hoursAndMinutes((in.remaining - reserve) / i) +
                   QLatin1String(" to 20%");
        }
        // At or below the reserve there is no time to give; the measured current, not the power,
        // picks the wording.
        return std::fabs(in.current) > 0.1 ? QStringLiteral("DISCHARGING:\nBelow 20% & Discharging")
                                           : QStringLiteral("DISCHARGING:\nBelow 20% & Idle");
    }
    // Besides the case of no significant power, this is reached by charging power on a battery at
    // capacity and by discharging power with nothing remaining.
    if (std::fabs(in.current) >= 0.1 || in.remaining <= 0)
        return none;
    return in.remaining > reserve ? QStringLiteral("NOT using the battery")
                                  : QStringLiteral("stopped (Below 20%)");
}

} // namespace telemetry
