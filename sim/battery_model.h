#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QTimeZone>

namespace zsim {

// Fixed properties of one simulated battery: a 16-cell (48 V) LiFePO4 pack behind a JK BMS,
// charged by a small solar array during the day and feeding a household load.
struct BatteryProfile {
    int index = 0;
    QString code;              // the battery's unique code on the cloud server
    quint64 seed = 1;          // drives every random-looking figure of this battery
    double capacityAh = 280.0; // nominal capacity
    int cellCount = 16;
    double initialSoc = 60.0;     // state of charge at the simulation's start time, %
    double pvPeakW = 5000.0;      // solar power at a clear noon
    double baseLoadW = 380.0;     // household load through the night
    double eveningLoadW = 1300.0; // extra load between about 18:00 and 22:00
    double maxChargeA = 140.0;
    double maxDischargeA = 200.0;
    int initialCycles = 120;
    qint64 initialRuntimeS = 0; // BMS running time before the simulation started
    QString firmwareVersion = QStringLiteral("1.4.2");
    QString publicIp;                  // the address the cloud server saw the module upload from
    QTimeZone zone = QTimeZone::utc(); // where the site is: drives the day profile

    // The make-up of battery `index` (0-based) for a run with `seed`: capacities cycle through
    // 280, 200 and 100 Ah, the rest is drawn from the seed.
    static BatteryProfile make(int index, const QString& code, quint64 seed);
};

// Charge and energy that went into and out of a battery. Charged: while the current is positive
// (power positive while charging, as figures() reports it); discharged: the magnitudes while it
// is negative.
struct EnergyCounters {
    double chargedWh = 0;
    double dischargedWh = 0;
    double chargedAh = 0;
    double dischargedAh = 0;

    EnergyCounters& operator+=(const EnergyCounters& other);
    friend bool operator==(const EnergyCounters&, const EnergyCounters&) = default;
};

// One battery whose state of charge integrates its current over simulated time. The committed
// state moves forward in fixed 10-second steps on a grid anchored at the start time, and the
// demand at each instant is a pure function of that instant, so the figures for a given time
// do not depend on how often, or in which order, they were asked for.
class BatteryModel {
public:
    BatteryModel(BatteryProfile profile, const QDateTime& start);

    const BatteryProfile& profile() const { return m_profile; }
    QString firmwareVersion() const { return m_firmwareVersion; }
    void setFirmwareVersion(const QString& version) { m_firmwareVersion = version; }

    // The full figure map at simulated time `at`: the keys the app reads from a module,
    // with current and power positive while charging. Moves the committed state forward.
    QJsonObject figures(const QDateTime& at);
    // The BMS parameter set: the 29 parameter keys and cell_resistance_1..N.
    QJsonObject parameters() const;

    // State of charge in percent at `at` (moves the committed state like figures()).
    double stateOfChargeAt(const QDateTime& at);
    // Replaces the state of charge from the current committed time on (tests, control API).
    void setStateOfCharge(double percent);

    // The true energy counters from the start up to `at`, in total and per local day of the
    // profile's zone (midnight to midnight; a step across midnight is split by time), integrated
    // in the model's own steps: each step counts its current at the pack voltage the model serves
    // for that current, before noise and rounding, which is what integrating the served `power`
    // approaches. Like figures(), they depend only on `at` and move the committed state (and,
    // like them, a jump of over three simulated days is integrated in longer steps); the day map
    // keeps the last kEnergyDaysKept days.
    EnergyCounters energyTotal(const QDateTime& at);
    QMap<QDate, EnergyCounters> energyByDay(const QDateTime& at);
    static constexpr int kEnergyDaysKept = 400;

    // Pack current in A (positive charging) that the site asks for at `at`, before the BMS
    // limits and the state-of-charge tapering. Exposed for tests of the day profile.
    double demandCurrent(const QDateTime& at) const;

private:
    using EnergyDays = QMap<QDate, EnergyCounters>;
    struct State {
        qint64 t = 0; // ms since epoch, on the 10 s grid
        double soc = 0;
        double cellTemp = 20;
        EnergyCounters energy; // since the start; energy.dischargedAh also counts the cycles
    };
    // One local day of the profile's zone: [fromMs, toMs).
    struct LocalDay {
        QDate date;
        qint64 fromMs = 0;
        qint64 toMs = 0;
    };

    void advanceCommitted(qint64 targetMs);
    // The state at `ms`; with `days`, also the per-day counters up to `ms`.
    State stateAt(qint64 ms, EnergyDays* days = nullptr);
    // Moves `s` on by `dtMs`; with `days`, adds the step's energy to the days it spans.
    void step(State& s, qint64 dtMs, EnergyDays* days = nullptr) const;
    void addToDays(EnergyDays& days, qint64 fromMs, qint64 toMs, double current, double volts) const;
    const LocalDay& localDay(qint64 ms) const;
    // The pack voltage served with `current` at `soc`: the sum of the cells' voltages before
    // noise and rounding.
    double packVoltage(double soc, double current) const;
    double limitedCurrent(double soc, qint64 ms) const;
    double ambientTemperature(qint64 ms) const;
    double packOcv(double soc) const;
    double cellSoc(int cell, double soc) const;

    BatteryProfile m_profile;
    qint64 m_startMs = 0;
    State m_committed;
    State m_initial;
    EnergyDays m_committedDays; // the per-day counters up to m_committed.t
    mutable LocalDay m_dayCache;
    QString m_firmwareVersion;
    QList<double> m_cellCapacityDev;
    QList<double> m_cellSocOffset;
    QList<double> m_cellResistance; // internal, ohms (for voltage under load)
};

// Rounds to `decimals` places (figures are served rounded, as a BMS reports them).
double roundTo(double value, int decimals);

} // namespace zsim
