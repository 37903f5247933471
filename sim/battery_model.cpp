/*
 * Simulates a battery pack over time. Solar output minus household load gives a demand current,
 * limits and tapers cut it down, and step() integrates the result into charge, temperature and
 * energy counters. Demand and noise are keyed on the instant and the battery's seed, so a time can
 * be computed again with the same outcome. stateAt() keeps a committed state on a 10-second grid,
 * about a minute behind the latest time asked for, and covers the rest on a copy. figures() turns
 * that state into rounded values, and the energy queries read counters filled on the same path.
 */
#include "sim/battery_model.h"

#include "sim/lifepo4.h"
#include "sim/sim_noise.h"

#include <QJsonArray>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zsim {

namespace {
constexpr qint64 kStepMs = 10'000;          // integration grid
constexpr qint64 kCommitLagMs = 60'000;     // answers up to a minute back need no re-integration
constexpr qint64 kMaxStepsPerCall = 30'000; // beyond that (over 3 simulated days) steps get longer
constexpr double kNominalCellVolts = 3.3;

// A trapezoid between 0 and 1 whose ramps are centred on `from` and `to`, so it is at half height
// exactly there. bump(h, 18, 22, 1) is 0 at 17.5, 0.5 at 18, 1 from 18.5 to 21.5 and 0 again at
// 22.5. `ramp` must not be zero.
double bump(double h, double from, double to, double ramp) {
    const double up = std::clamp((h - from) / ramp + 0.5, 0.0, 1.0);
    const double down = std::clamp((to - h) / ramp + 0.5, 0.0, 1.0);
    return std::min(up, down);
}

// Rounds down, also before `origin`, where plain integer division would round towards zero: an
// offset of -1 ms gives -10,000 ms, not 0. stateAt() gets such offsets during the first minute
// after the start, because it subtracts the commit lag.
qint64 floorToGrid(qint64 ms, qint64 origin) {
    const qint64 offset = ms - origin;
    const qint64 steps = offset >= 0 ? offset / kStepMs : -((-offset + kStepMs - 1) / kStepMs);
    return origin + steps * kStepMs;
}
} // namespace

EnergyCounters& EnergyCounters::operator+=(const EnergyCounters& other) {
    chargedWh += other.chargedWh;
    dischargedWh += other.dischargedWh;
    chargedAh += other.chargedAh;
    dischargedAh += other.dischargedAh;
    return *this;
}

namespace {
// What `current` at `volts` moves in `hours`.
EnergyCounters energyOf(double current, double volts, double hours) {
    // Zero current leaves all four counters at zero, and a discharge is stored as a positive
    // magnitude, so charged and discharged amounts never cancel out.
    EnergyCounters e;
    if (current > 0) {
        e.chargedAh = current * hours;
        e.chargedWh = volts * current * hours;
    } else if (current < 0) {
        e.dischargedAh = -current * hours;
        e.dischargedWh = volts * -current * hours;
    }
    return e;
}
} // namespace

double roundTo(double value, int decimals) {
    // std::round takes halves away from zero, so positive and negative currents round alike:
    // 3.3456 to 3 places goes through 3346 to 3.346.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

BatteryProfile BatteryProfile::make(int index, const QString& code, quint64 seed) {
    static constexpr std::array<double, 3> capacities{280.0, 200.0, 100.0};
    BatteryProfile s;
    s.index = index;
    s.code = code;
    // Gives each index its own seed within a run. The multiplier keeps neighbouring run seeds from
    // sharing inputs, as seed + index would; unsigned overflow just wraps.
    s.seed = mix64(seed * 1000003ULL + static_cast<quint64>(index));
    // Each figure below has a fixed draw number. Changing a number, or using one twice, alters or
    // couples the figures of existing seeds.
    auto u = [&s](qint64 k) { return unitNoise(s.seed, streamProfile, k); };
    s.capacityAh = capacities[static_cast<size_t>(index) % capacities.size()];
    // Power figures are sized for a 280 Ah pack and scaled down with capacity: for 100 Ah a
    // mid-range draw of 0.5 gives 5000 * 0.357 * 1.0, about 1786 W of solar peak.
    const double scale = s.capacityAh / 280.0;
    s.cellCount = 16;
    s.pvPeakW = roundTo(5000.0 * scale * (0.9 + 0.2 * u(1)), 0);
    s.baseLoadW = roundTo(380.0 * scale * (0.85 + 0.3 * u(2)), 0);
    s.eveningLoadW = roundTo(1300.0 * scale * (0.8 + 0.4 * u(3)), 0);
    s.initialSoc = roundTo(45.0 + 35.0 * u(4), 1);
    s.maxChargeA = s.capacityAh * 0.5;
    // 280 Ah gives 196 A here, just under the 200 A ceiling, and 100 Ah gives 70 A.
    s.maxDischargeA = std::min(200.0, s.capacityAh * 0.7);
    s.initialCycles = 40 + static_cast<int>(300.0 * u(5));
    s.initialRuntimeS = static_cast<qint64>((200.0 + 500.0 * u(6)) * 86400.0);
    return s;
}

// The firmware version is read from m_profile, not from the parameter, which has been moved from
// by then. This relies on m_profile being declared before m_firmwareVersion in the class.
BatteryModel::BatteryModel(BatteryProfile profile, const QDateTime& start)
    : m_profile(std::move(profile)), m_startMs(start.toMSecsSinceEpoch()),
      m_firmwareVersion(m_profile.firmwareVersion) {
    m_initial.t = m_startMs;
    m_initial.soc = std::clamp(m_profile.initialSoc, 0.0, 100.0);
    m_initial.cellTemp = ambientTemperature(m_startMs);
    // m_initial stays untouched after this, so that stateAt() can start over from it when time
    // goes back.
    m_committed = m_initial;
    // Resistance falls as capacity grows: 0.6 milliohm per cell at 280 Ah, 1.68 at 100 Ah. The 1
    // Ah floor limits it to 0.168 ohm.
    const double rBase = 0.0006 * 280.0 / std::max(1.0, m_profile.capacityAh);
    // The three lists must get one entry per cell, in cell order. They are read with value(),
    // which yields 0 for a missing entry instead of failing.
    for (int c = 0; c < m_profile.cellCount; ++c) {
        m_cellCapacityDev.append(0.025 * signedNoise(m_profile.seed, streamCellProfile + c, 0));
        m_cellSocOffset.append(1.0 * signedNoise(m_profile.seed, streamCellOffset + c, 0));
        m_cellResistance.append(rBase * (1.0 + 0.15 * signedNoise(m_profile.seed, streamCellProfile + c, 1)));
    }
}

double BatteryModel::ambientTemperature(qint64 ms) const {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, m_profile.zone);
    const double h = local.time().msecsSinceStartOfDay() / 3'600'000.0;
    // The daily wave is lowest at 04:00 local time (17 degrees) and highest at 16:00 (25 degrees),
    // before the slow noise is added.
    return 21.0 + 4.0 * std::sin(2.0 * std::numbers::pi * (h - 10.0) / 24.0) +
           0.5 * smoothNoise(m_profile.seed, streamTemperature, ms / 1000.0, 1800.0);
}

double BatteryModel::demandCurrent(const QDateTime& at) const {
    const qint64 ms = at.toMSecsSinceEpoch();
    // `at` may carry any time zone; the day profile follows the wall clock of the battery's own
    // zone.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, m_profile.zone);
    const double h = local.time().msecsSinceStartOfDay() / 3'600'000.0;
    const double seconds = ms / 1000.0;

    double pv = 0.0;
    // Inside this window the sine is positive, which the fractional power needs: a negative base
    // would give NaN. The shape peaks at 1 at 13:00 and is about 0.59 at 09:45.
    if (h > 6.5 && h < 19.5) {
        const double shape = std::pow(std::sin(std::numbers::pi * (h - 6.5) / 13.0), 1.5);
        // Keyed on the local date, so one sky factor holds for a whole day and changes at
        // midnight, when there is no solar output.
        const double day = 0.65 + 0.35 * unitNoise(m_profile.seed, streamDaySky, local.date().toJulianDay());
        const double cloud =
            0.6 + 0.4 * (0.5 + 0.5 * smoothNoise(m_profile.seed, streamCloud, seconds, 900.0));
        pv = m_profile.pvPeakW * shape * day * cloud;
    }
    double load = m_profile.baseLoadW * (1.0 + 0.2 * smoothNoise(m_profile.seed, streamLoad, seconds, 300.0));
    load += m_profile.eveningLoadW * bump(h, 18.0, 22.0, 1.0);
    load += 0.5 * m_profile.eveningLoadW * bump(h, 6.75, 8.25, 0.5);
    // The spike draw is keyed on the whole minute, so a spike lasts for that minute however often
    // it is sampled. A draw of 0.95 adds 0.6 * 0.75 = 0.45 of the evening load.
    const qint64 minute = static_cast<qint64>(std::floor(seconds / 60.0));
    const double spike = unitNoise(m_profile.seed, streamLoadSpike, minute);
    if (spike > 0.9)
        load += 0.6 * m_profile.eveningLoadW * (0.5 + 5.0 * (spike - 0.9));
    // Divides by a fixed nominal voltage, 52.8 V for 16 cells, and not by the simulated one. That
    // keeps demand independent of the state of charge; 2640 W of surplus is 50 A.
    return (pv - load) / (kNominalCellVolts * m_profile.cellCount);
}

double BatteryModel::limitedCurrent(double soc, qint64 ms) const {
    double current = demandCurrent(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
    // The limits come first and the tapers scale what is left: with a 140 A limit, a large surplus
    // at 97.5 % charges at 70 A. Each taper acts on one direction, so a full pack can still
    // discharge and an empty one can still charge.
    current = std::clamp(current, -m_profile.maxDischargeA, m_profile.maxChargeA);
    if (current > 0) {
        // Constant-voltage phase: the charger tapers off towards full.
        if (soc >= 99.95)
            current = 0.0;
        else if (soc > 95.0)
            current *= (100.0 - soc) / 5.0;
    } else if (current < 0) {
        // The inverter's low-battery cut-off.
        if (soc <= 8.0)
            current = 0.0;
        else if (soc < 12.0)
            current *= (soc - 8.0) / 4.0;
    }
    return current;
}

void BatteryModel::step(State& s, qint64 dtMs, EnergyDays* days) const {
    // The current at the start of the step is held for its whole length, so longer steps follow
    // the day profile more coarsely.
    const double current = limitedCurrent(s.soc, s.t);
    const double hours = dtMs / 3'600'000.0;
    // The step's own current at the pack voltage the model serves for it at the step's start:
    // figures() at that instant reports the same before its noise and rounding.
    const double volts = packVoltage(s.soc, current);
    s.energy += energyOf(current, volts, hours);
    if (days)
        addToDays(*days, s.t, s.t + dtMs, current, volts);
    // 140 A for 10 s is 0.389 Ah, which moves a 280 Ah pack by about 0.139 %.
    s.soc = std::clamp(s.soc + current * hours / m_profile.capacityAh * 100.0, 0.0, 100.0);
    const double heating = 0.0008 * current * current * (280.0 / m_profile.capacityAh);
    const double target = ambientTemperature(s.t) + heating;
    // Closes part of the gap to the target, with a time constant of 20 minutes: a 10 s step covers
    // 1/120 of it. The cap at 1 stops steps longer than 20 minutes from overshooting.
    s.cellTemp += (target - s.cellTemp) * std::min(1.0, dtMs / 1'200'000.0);
    // Time moves last, because the current, the day split and the ambient temperature above all
    // read s.t as the start of the step.
    s.t += dtMs;
}

void BatteryModel::addToDays(EnergyDays& days, qint64 fromMs, qint64 toMs, double current,
                             double volts) const {
    // Cuts the span at local midnights: a step from 23:59:55 to 00:00:05 puts 5 s on each date.
    // The loop ends because localDay() returns a range that reaches beyond the instant asked for.
    while (fromMs < toMs) {
        const LocalDay& day = localDay(fromMs);
        const qint64 end = std::min(toMs, day.toMs);
        // Indexing creates the date's entry, so a day without any current still appears, with zero
        // counters.
        days[day.date] += energyOf(current, volts, (end - fromMs) / 3'600'000.0);
        // The map is sorted by date, so the first entry is the oldest.
        while (days.size() > kEnergyDaysKept)
            days.erase(days.begin());
        fromMs = end;
    }
}

const BatteryModel::LocalDay& BatteryModel::localDay(qint64 ms) const {
    // Steps mostly stay within one day, so a single cached day avoids repeated time zone work. The
    // initial range 0 to 0 is empty and matches nothing. The returned reference is to the cache,
    // and the next call may overwrite it.
    if (ms >= m_dayCache.fromMs && ms < m_dayCache.toMs)
        return m_dayCache;
    const QDate date = QDateTime::fromMSecsSinceEpoch(ms, m_profile.zone).date();
    m_dayCache.date = date;
    m_dayCache.fromMs = date.startOfDay(m_profile.zone).toMSecsSinceEpoch();
    // Taken from the start of the next date rather than by adding 24 hours, since a day with a
    // clock change is shorter or longer.
    m_dayCache.toMs = date.addDays(1).startOfDay(m_profile.zone).toMSecsSinceEpoch();
    if (ms < m_dayCache.fromMs || ms >= m_dayCache.toMs) {
        // A zone whose day starts oddly (a transition at midnight): keep at least this instant.
        m_dayCache.fromMs = std::min(m_dayCache.fromMs, ms);
        // The end must lie after `ms`, or addToDays() would make no progress.
        m_dayCache.toMs = std::max(m_dayCache.toMs, ms + 1);
    }
    return m_dayCache;
}

double BatteryModel::packVoltage(double soc, double current) const {
    double sum = 0.0;
    // Uses the same cell formula and the same 2.5 to 3.65 V limits as figures(). The two must
    // change together, or the energy counters drift away from the served power.
    for (int c = 0; c < m_profile.cellCount; ++c)
        sum += std::clamp(lifepo4OpenCircuitVoltage(cellSoc(c, soc)) + current * m_cellResistance.value(c),
                          2.5, 3.65);
    return sum;
}

void BatteryModel::advanceCommitted(qint64 targetMs) {
    const qint64 gap = targetMs - m_committed.t;
    // Also covers a target behind the committed time, where the gap is negative.
    if (gap < kStepMs)
        return;
    qint64 stepMs = kStepMs;
    // Lengthens the step in whole multiples of the grid to stay within the step limit. Ten days
    // are 86,400 grid steps; 864,000,000 / 30,000 / 10,000 is 2, plus 1 makes 30 s steps, 28,800
    // of them.
    if (gap / kStepMs > kMaxStepsPerCall)
        stepMs = (gap / kMaxStepsPerCall / kStepMs + 1) * kStepMs;
    while (m_committed.t + stepMs <= targetMs)
        step(m_committed, stepMs, &m_committedDays);
    // Covers what is left below one long step, so the committed time ends on the target grid
    // point.
    while (m_committed.t + kStepMs <= targetMs)
        step(m_committed, kStepMs, &m_committedDays);
}

BatteryModel::State BatteryModel::stateAt(qint64 ms, EnergyDays* days) {
    // Times before the start are answered with the initial state.
    ms = std::max(ms, m_startMs);
    if (ms < m_committed.t) {
        // The clock went back: integrate again from the start, counters included.
        m_committed = m_initial;
        // The day counters belong to the committed state; keeping them would count the repeated
        // stretch twice.
        m_committedDays.clear();
    }
    // Asked for start + 95 s, this commits up to 30 s; the copy below then takes six grid steps to
    // 90 s and one of 5 s.
    advanceCommitted(floorToGrid(ms - kCommitLagMs, m_startMs));
    // Works on a copy because the last step may end off the grid. Committing it would make later
    // answers depend on which times had been asked for.
    State s = m_committed;
    if (days)
        *days = m_committedDays;
    const qint64 grid = floorToGrid(ms, m_startMs);
    while (s.t + kStepMs <= grid)
        step(s, kStepMs, days);
    if (ms > s.t)
        step(s, ms - s.t, days);
    return s;
}

EnergyCounters BatteryModel::energyTotal(const QDateTime& at) {
    return stateAt(at.toMSecsSinceEpoch()).energy;
}

QMap<QDate, EnergyCounters> BatteryModel::energyByDay(const QDateTime& at) {
    EnergyDays days;
    stateAt(at.toMSecsSinceEpoch(), &days);
    return days;
}

double BatteryModel::stateOfChargeAt(const QDateTime& at) {
    return stateAt(at.toMSecsSinceEpoch()).soc;
}

void BatteryModel::setStateOfCharge(double percent) {
    // The committed time lags behind the last query, so the stretch since then is integrated again
    // from the new value: 50 % may read 50.8 % a minute further on at 140 A into 280 Ah. Going
    // back before the committed time returns to m_initial and drops the value set here.
    m_committed.soc = std::clamp(percent, 0.0, 100.0);
}

double BatteryModel::cellSoc(int cell, double soc) const {
    const auto i = static_cast<qsizetype>(cell);
    // Cells spread apart with distance from 50 %: at 90 % a deviation of 0.02 and an offset of 0.5
    // give 50 + 40 * 1.02 + 0.5 = 91.3. The result may leave 0 to 100; callers limit the voltage
    // instead.
    return 50.0 + (soc - 50.0) * (1.0 + m_cellCapacityDev.value(i)) + m_cellSocOffset.value(i);
}

double BatteryModel::packOcv(double soc) const {
    return lifepo4OpenCircuitVoltage(soc) * m_profile.cellCount;
}

QJsonObject BatteryModel::figures(const QDateTime& at) {
    const qint64 ms = at.toMSecsSinceEpoch();
    const State s = stateAt(ms);
    // Noise is keyed on the whole second, so queries within one second see the same noise.
    const qint64 second = static_cast<qint64>(std::floor(ms / 1000.0));
    double current = limitedCurrent(s.soc, ms);
    // Small currents get no noise, so an idle pack reads exactly 0 and does not flicker between
    // charging and discharging.
    if (std::abs(current) > 0.5)
        current += 0.25 * signedNoise(m_profile.seed, streamCurrent, second);
    // Rounded before use, so that cell voltages and power follow from the current actually served.
    current = roundTo(current, 2);

    QJsonObject f;
    double sum = 0.0;
    double minV = 1e9;
    double maxV = -1e9;
    int minCell = 0;
    int maxCell = 0;
    for (int c = 0; c < m_profile.cellCount; ++c) {
        double v = lifepo4OpenCircuitVoltage(cellSoc(c, s.soc)) + current * m_cellResistance.value(c) +
                   0.0012 * signedNoise(m_profile.seed, streamCell + c, second);
        // Minimum, maximum and sum are built from the rounded voltages and therefore agree with
        // the served cells. On a tie the lowest cell number wins.
        v = roundTo(std::clamp(v, 2.5, 3.65), 3);
        f.insert(QStringLiteral("cell_voltage_%1").arg(c + 1), v);
        sum += v;
        if (v < minV) {
            minV = v;
            minCell = c + 1;
        }
        if (v > maxV) {
            maxV = v;
            maxCell = c + 1;
        }
    }
    const double totalVoltage = roundTo(sum, 2);
    const double delta = roundTo(maxV - minV, 3);
    const double power = roundTo(totalVoltage * current, 2);
    // parameters() serves the same 3.4 V and 0.01 V as balancing settings, so change them in both
    // places. The balancing current below is 40 A per volt of spread: 0.8 A at 0.02 V, reaching
    // the 2 A cap at 0.05 V.
    const bool balancing = current > 0 && maxV >= 3.40 && delta >= 0.01;
    const double ambient = ambientTemperature(ms);
    const double noise = signedNoise(m_profile.seed, streamTemperature, second);

    int errors = 0;
    // One draw decides for a whole ten-minute window, so an error stays up for that long; at most
    // one bit is set.
    const qint64 window = ms / 600'000;
    if (unitNoise(m_profile.seed, streamErrors, window) < 0.03) {
        static constexpr std::array<int, 4> bits{1 << 1, 1 << 4, 1 << 10, 1 << 12};
        errors = bits[hashOf(m_profile.seed, streamErrorBit, window) % bits.size()];
    }

    f.insert(QStringLiteral("cell_count"), m_profile.cellCount);
    f.insert(QStringLiteral("state_of_charge"), roundTo(s.soc, 1));
    f.insert(QStringLiteral("total_voltage"), totalVoltage);
    f.insert(QStringLiteral("current"), current);
    f.insert(QStringLiteral("power"), power);
    f.insert(QStringLiteral("charging_power"), power > 0 ? power : 0.0);
    f.insert(QStringLiteral("discharging_power"), power < 0 ? -power : 0.0);
    f.insert(QStringLiteral("total_battery_capacity_setting"), m_profile.capacityAh);
    f.insert(QStringLiteral("capacity_remaining"), roundTo(s.soc / 100.0 * m_profile.capacityAh, 2));
    f.insert(QStringLiteral("min_cell_voltage"), minV);
    f.insert(QStringLiteral("max_cell_voltage"), maxV);
    f.insert(QStringLiteral("min_voltage_cell"), minCell);
    f.insert(QStringLiteral("max_voltage_cell"), maxCell);
    f.insert(QStringLiteral("delta_cell_voltage"), delta);
    f.insert(QStringLiteral("average_cell_voltage"), roundTo(sum / m_profile.cellCount, 3));
    f.insert(QStringLiteral("balancing"), balancing ? 1 : 0);
    f.insert(QStringLiteral("balancing_current"), balancing ? roundTo(std::min(2.0, delta * 40.0), 3) : 0.0);
    // The same noise enters both sensors with opposite signs, so they move against each other
    // around a 0.7 degree difference.
    f.insert(QStringLiteral("temperature_sensor_1"), roundTo(s.cellTemp + 0.2 * noise, 1));
    f.insert(QStringLiteral("temperature_sensor_2"), roundTo(s.cellTemp + 0.7 - 0.2 * noise, 1));
    f.insert(
        QStringLiteral("power_tube_temperature"),
        roundTo(ambient + 3.0 + 0.0006 * current * current * (280.0 / m_profile.capacityAh) + 0.3 * noise,
                1));
    f.insert(QStringLiteral("environment_temperature"), roundTo(ambient, 1));
    f.insert(QStringLiteral("errors_bitmask"), errors);
    // Counts full-capacity equivalents and drops the fraction: 700 Ah discharged from a 280 Ah
    // pack adds 2 cycles.
    const int cycles =
        m_profile.initialCycles + static_cast<int>(s.energy.dischargedAh / m_profile.capacityAh);
    f.insert(QStringLiteral("charging_cycles"), cycles);
    f.insert(QStringLiteral("cycle_count"), cycles);
    f.insert(QStringLiteral("total_runtime"),
             m_profile.initialRuntimeS + (std::max(ms, m_startMs) - m_startMs) / 1000);
    f.insert(QStringLiteral("firmware_version"), m_firmwareVersion);
    return f;
}

QJsonObject BatteryModel::parameters() const {
    const double cap = m_profile.capacityAh;
    QJsonObject p{
        {QStringLiteral("cell_count"), m_profile.cellCount},
        {QStringLiteral("total_battery_capacity_setting"), cap},
        {QStringLiteral("balance_trigger_voltage"), 0.01},
        {QStringLiteral("total_battery_capacity"), cap},
        {QStringLiteral("balance_starting_voltage"), 3.4},
        {QStringLiteral("cell_voltage_overvoltage_protection"), 3.65},
        {QStringLiteral("cell_voltage_overvoltage_recovery"), 3.55},
        {QStringLiteral("cell_voltage_undervoltage_protection"), 2.7},
        {QStringLiteral("cell_voltage_undervoltage_recovery"), 2.9},
        {QStringLiteral("voltage_calibration"), 0.0},
        {QStringLiteral("current_calibration"), 0.0},
        {QStringLiteral("power_off_voltage"), 2.6},
        {QStringLiteral("max_balance_current"), 2.0},
        {QStringLiteral("max_charge_current"), m_profile.maxChargeA},
        {QStringLiteral("max_discharge_current"), m_profile.maxDischargeA},
        {QStringLiteral("charge_overcurrent_protection_delay"), 30},
        {QStringLiteral("charge_overcurrent_protection_recovery_time"), 60},
        {QStringLiteral("discharge_overcurrent_protection_delay"), 300},
        {QStringLiteral("discharge_overcurrent_protection_recovery_time"), 60},
        {QStringLiteral("short_circuit_protection_delay"), 1500},
        {QStringLiteral("short_circuit_protection_recovery_time"), 5},
        {QStringLiteral("charge_overtemperature_protection"), 70},
        {QStringLiteral("charge_overtemperature_protection_recovery"), 60},
        {QStringLiteral("discharge_overtemperature_protection"), 70},
        {QStringLiteral("discharge_overtemperature_protection_recovery"), 60},
        {QStringLiteral("charge_undertemperature_protection"), 2},
        {QStringLiteral("charge_undertemperature_protection_recovery"), 5},
        {QStringLiteral("power_tube_overtemperature_protection"), 90},
        {QStringLiteral("power_tube_overtemperature_protection_recovery"), 70},
    };
    for (int c = 0; c < m_profile.cellCount; ++c) {
        // These served resistances have their own noise stream and a fixed draw, so they stay
        // constant. They do not enter the voltage calculation, which uses m_cellResistance.
        const double r = 0.055 + 0.03 * unitNoise(m_profile.seed, streamResistance + c, 0);
        p.insert(QStringLiteral("cell_resistance_%1").arg(c + 1), roundTo(r, 3));
    }
    return p;
}

} // namespace zsim
