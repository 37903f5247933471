// The simulated batteries: deterministic for a seed, physically consistent figures, a day
// profile that charges by day and discharges at night, and a clock tests can drive.
#include "sim/battery_model.h"
#include "sim/lifepo4.h"
#include "sim/sim_clock.h"
#include "sim/sim_server.h"

#include <QTest>
#include <array>
#include <cmath>
#include <limits>

using zsim::BatteryModel;
using zsim::BatteryProfile;

namespace {
// Drives BatteryModel through moments computed from this fixed UTC midnight, so its results depend
// on battery index, seed and simulated time. A model integrates forward as later moments are asked
// for, so the order of calls on one instance matters, and tests build their own models inside the
// test function. Single-moment tests cross-check fields of one JSON object. The energy tests sum
// served figures, or differences between totals, and compare them with the model's counters. The
// closing tests cover SimClock, then SimServer with its clock and seed.
const QDateTime kMidnight(QDate(2024, 5, 1), QTime(0, 0), QTimeZone::utc());

// Starts at kMidnight with the code that belongs to the index. Two calls with equal arguments have
// to behave identically, so a new model serves as the untouched reference for one that has been
// queried.
BatteryModel makeModel(int index, quint64 seed = 1) {
    return BatteryModel(BatteryProfile::make(index, zsim::SimConfig::batteryCode(index), seed), kMidnight);
}

// A key that is absent or not a number gives NaN. Comparisons such as v >= 2.5 are false for NaN,
// so a range check fails, where a default of 0 could slip through.
double num(const QJsonObject& f, const QString& key) {
    return f.value(key).toDouble(std::nan(""));
}
} // namespace

// QTest runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which reads it with QFETCH; column names and types must match in both.
class TestSimBatteryModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The voltage may stay level from one whole percent to the next but may not fall.
    void openCircuitCurve() {
        double previous = 0;
        for (int soc = 0; soc <= 100; ++soc) {
            const double v = zsim::lifepo4OpenCircuitVoltage(soc);
            QVERIFY(v >= previous);
            previous = v;
        }
        // Charge levels outside 0 to 100 still have to give a defined voltage: -5 gives 2.5 V and
        // 120 gives 3.5 V.
        QCOMPARE(zsim::lifepo4OpenCircuitVoltage(-5), 2.5);
        QCOMPARE(zsim::lifepo4OpenCircuitVoltage(120), 3.5);
        // Eight points from 20 to 90 percent must lie strictly between 3.25 V and 3.35 V.
        for (int soc = 20; soc <= 90; soc += 10) // the flat plateau
            QVERIFY(qAbs(zsim::lifepo4OpenCircuitVoltage(soc) - 3.3) < 0.05);
    }

    // Pins what the other tests rely on: capacity by index, 16 cells, and a starting charge that
    // leaves room towards both full and empty.
    void profilesOfTheDefaultBatteries() {
        const std::array<double, 4> capacities{280, 200, 100, 280};
        for (int i = 0; i < 4; ++i) {
            const BatteryProfile s = BatteryProfile::make(i, zsim::SimConfig::batteryCode(i), 1);
            QCOMPARE(s.capacityAh, capacities[static_cast<size_t>(i)]);
            QCOMPARE(s.cellCount, 16);
            QVERIFY(s.initialSoc >= 45 && s.initialSoc <= 80);
        }
        // Index 0 has a code of its own. From index 1 on the codes count up from 20231187, so
        // index 9 gives 20231187 + 8 = 20231195.
        QCOMPARE(zsim::SimConfig::batteryCode(0), QStringLiteral("10458"));
        QCOMPARE(zsim::SimConfig::batteryCode(1), QStringLiteral("20231187"));
        QCOMPARE(zsim::SimConfig::batteryCode(2), QStringLiteral("20231188"));
        QCOMPARE(zsim::SimConfig::batteryCode(3), QStringLiteral("20231189"));
        QCOMPARE(zsim::SimConfig::batteryCode(9), QStringLiteral("20231195"));
    }

    // Figures must depend on seed and time alone, not on which moments were asked for before.
    void deterministicForASeed() {
        BatteryModel often = makeModel(0);
        BatteryModel once = makeModel(0);
        BatteryModel otherSeed = makeModel(0, 2);
        // 93617 s runs past the first midnight and is no multiple of 10 s, so the end falls inside
        // a step of the model's grid.
        const QDateTime end = kMidnight.addSecs(26 * 3600 + 17);
        // Asked every 7 minutes, or only at the end: the same figures at the end.
        for (QDateTime t = kMidnight; t < end; t = t.addSecs(7 * 60))
            often.figures(t);
        const QJsonObject a = often.figures(end);
        QCOMPARE(a, once.figures(end));
        // Guards against a seed that is accepted but has no effect, which the equality checks
        // would not notice.
        QVERIFY(a != otherSeed.figures(end));
        // Asking again, or for a moment shortly before, gives the same answers.
        QCOMPARE(once.figures(end), a);
        // Steps back 30 s behind the newest moment asked for; the repeated call must then find the
        // same answer.
        const QJsonObject earlier = once.figures(end.addSecs(-30));
        QCOMPARE(once.figures(end.addSecs(-30)), earlier);
        // Going back further than the model keeps integrates again from the start.
        const QJsonObject morning = makeModel(0).figures(kMidnight.addSecs(8 * 3600));
        // The reference has only been asked for 08:00, so anything left over from the 26-hour run
        // would show up as a difference.
        QCOMPARE(once.figures(kMidnight.addSecs(8 * 3600)), morning);
    }

    // Three batteries at 16 hours each, 0 to 45 in steps of three, give 48 rows over two days.
    void figuresAreConsistent_data() {
        QTest::addColumn<int>("battery");
        QTest::addColumn<int>("hour");
        for (int b = 0; b < 3; ++b)
            for (int h = 0; h < 48; h += 3)
                QTest::addRow("battery %d, hour %d", b, h) << b << h;
    }
    // Recomputes the summary fields from the 16 served cell voltages, then checks power, capacity
    // and balancing against each other. The tolerances follow from the decimals each field is
    // served with.
    void figuresAreConsistent() {
        QFETCH(int, battery);
        QFETCH(int, hour);
        BatteryModel model = makeModel(battery);
        // 1234 s is 20 min 34 s, so hour 3 is asked at 03:20:34, away from full hours and from the
        // 10 s grid.
        const QJsonObject f = model.figures(kMidnight.addSecs(hour * 3600 + 1234));
        const int cells = f.value(QStringLiteral("cell_count")).toInt();
        QCOMPARE(cells, 16);
        // Both start values lie outside the accepted cell range of 2.5 to 3.65 V, so the first
        // cell replaces both.
        double sum = 0, lo = 10, hi = 0;
        int loCell = 0, hiCell = 0;
        for (int c = 1; c <= cells; ++c) {
            const double v = num(f, QStringLiteral("cell_voltage_%1").arg(c));
            QVERIFY2(v >= 2.5 && v <= 3.65, qPrintable(QString::number(v)));
            QCOMPARE(v, std::round(v * 1000) / 1000); // millivolts, as a BMS reports
            sum += v;
            // Strict comparison keeps the first of several equal cells. If cells 3 and 7 both read
            // 3.301 V as the lowest, the model has to report cell 3.
            if (v < lo) {
                lo = v;
                loCell = c;
            }
            if (v > hi) {
                hi = v;
                hiCell = c;
            }
        }
        QVERIFY(!f.contains(QStringLiteral("cell_voltage_17")));
        QCOMPARE(num(f, "min_cell_voltage"), lo);
        QCOMPARE(num(f, "max_cell_voltage"), hi);
        // Cell numbers count from 1, like the cell_voltage_N keys.
        QCOMPARE(f.value(QStringLiteral("min_voltage_cell")).toInt(), loCell);
        QCOMPARE(f.value(QStringLiteral("max_voltage_cell")).toInt(), hiCell);
        // The difference of two millivolt values needs no rounding, so the tolerance covers
        // floating-point noise alone.
        QVERIFY(qAbs(num(f, "delta_cell_voltage") - (hi - lo)) < 1e-9);
        // Half a millivolt is the most that rounding to three decimals can shift the mean: a sum
        // of 52.805 V gives 3.3003 V, served as 3.300.
        QVERIFY(qAbs(num(f, "average_cell_voltage") - sum / cells) <= 0.0005 + 1e-9);
        // The pack voltage has two decimals, so a sum of 52.813 V may be served as 52.81; the
        // error is at most 0.005 V.
        QVERIFY(qAbs(num(f, "total_voltage") - sum) <= 0.005 + 1e-9);

        const double v = num(f, "total_voltage");
        const double i = num(f, "current");
        const double p = num(f, "power");
        // Spread over 16 cells, the bounds are 2.75 V and 3.65 V per cell.
        QVERIFY(v > 44.0 && v < 58.4); // a 16s LiFePO4 pack
        // Power has to be the product of the served, rounded values. Computed from an unrounded
        // voltage that is 0.005 V off, it would already differ by 0.5 W at 100 A.
        QVERIFY(qAbs(p - v * i) <= 0.01);
        // Positive power means charging. The two split fields hold magnitudes, so at least one of
        // them is zero, and both are when power is zero.
        QCOMPARE(num(f, "charging_power"), p > 0 ? p : 0.0);
        QCOMPARE(num(f, "discharging_power"), p < 0 ? -p : 0.0);
        const double cap = num(f, "total_battery_capacity_setting");
        const std::array<double, 3> capacities{280, 200, 100};
        QCOMPARE(cap, capacities[static_cast<size_t>(battery)]);
        QVERIFY(qAbs(i) <= cap); // at most 1C
        const double soc = num(f, "state_of_charge");
        QVERIFY(soc >= 0 && soc <= 100);
        // State of charge and remaining capacity may be rounded separately, hence 0.1 percent of
        // capacity plus 0.01 Ah, which is 0.29 Ah for the 280 Ah battery.
        QVERIFY(qAbs(num(f, "capacity_remaining") - soc / 100 * cap) < cap * 0.001 + 0.01);

        const bool balancing = f.value(QStringLiteral("balancing")).toInt() == 1;
        // Balancing requires charging, a top cell of at least 3.4 V and a spread of at least 10
        // mV. Cells at 3.412 V and 3.401 V balance at 20 A but not at -20 A. The 1e-9 keeps a
        // spread of exactly 10 mV from failing through binary rounding.
        QCOMPARE(balancing, i > 0 && hi >= 3.4 && hi - lo >= 0.01 - 1e-9);
        QCOMPARE(num(f, "balancing_current") > 0, balancing);
        for (const char* key : {"temperature_sensor_1", "temperature_sensor_2", "power_tube_temperature",
                                "environment_temperature"})
            QVERIFY(num(f, key) > 5 && num(f, key) < 50);
        QVERIFY(f.value(QStringLiteral("charging_cycles")).toInt() > 0);
        // The same count is served under two keys, which must not drift apart.
        QCOMPARE(f.value(QStringLiteral("cycle_count")), f.value(QStringLiteral("charging_cycles")));
        QCOMPARE(f.value(QStringLiteral("firmware_version")).toString(), QStringLiteral("1.4.2"));
    }

    void chargesByDayDischargesAtNight_data() {
        QTest::addColumn<int>("battery");
        for (int b = 0; b < 3; ++b)
            QTest::addRow("battery %d", b) << b;
    }
    // Compares mean demand over a midday and a night window on three successive days. Means are
    // used because single samples may stray from the daily pattern.
    void chargesByDayDischargesAtNight() {
        QFETCH(int, battery);
        const BatteryModel model = makeModel(battery);
        for (int day = 0; day < 3; ++day) {
            double noon = 0, night = 0;
            int n = 0;
            // 36 samples, five minutes apart, cover 11:00 to 13:55 and 01:00 to 03:55. One n
            // divides both sums.
            for (int m = 0; m < 180; m += 5, ++n) {
                noon += model.demandCurrent(kMidnight.addDays(day).addSecs(11 * 3600 + m * 60));
                night += model.demandCurrent(kMidnight.addDays(day).addSecs(1 * 3600 + m * 60));
            }
            QVERIFY2(noon / n > 5, qPrintable(QString::number(noon / n)));
            QVERIFY2(night / n < -1, qPrintable(QString::number(night / n)));
        }
    }

    // Each row names a battery and the hour at which its one-hour window starts.
    void stateOfChargeIntegratesCurrent_data() {
        QTest::addColumn<int>("battery");
        QTest::addColumn<int>("hour");
        QTest::newRow("280 Ah at noon") << 0 << 10;
        QTest::newRow("200 Ah in the evening") << 1 << 19;
        QTest::newRow("100 Ah at night") << 2 << 1;
    }
    // Integrates the served current over an hour and expects the state of charge to move by the
    // same amount.
    void stateOfChargeIntegratesCurrent() {
        QFETCH(int, battery);
        QFETCH(int, hour);
        BatteryModel model = makeModel(battery);
        const QDateTime from = kMidnight.addSecs(hour * 3600);
        // setStateOfCharge takes no time, so the model is first brought to the start of the
        // window. Otherwise the hours since midnight would still be integrated on top of the 50
        // percent.
        model.stateOfChargeAt(from);
        model.setStateOfCharge(50.0);
        const double start = model.stateOfChargeAt(from);
        double ampHours = 0;
        // 360 samples, each from the middle of a 10 s step and weighted as 10/3600 h.
        for (int s = 0; s < 3600; s += 10) // the model's own grid
            ampHours += model.figures(from.addSecs(s + 5)).value(QStringLiteral("current")).toDouble() *
                        10.0 / 3600.0;
        // Ampere-hours become percentage points of capacity: 28 Ah into a 280 Ah battery raises
        // the state by 10.
        const double expected = start + ampHours / model.profile().capacityAh * 100.0;
        const double got = model.stateOfChargeAt(from.addSecs(3600));
        QVERIFY2(qAbs(got - expected) < 0.3, qPrintable(QStringLiteral("%1 vs %2").arg(got).arg(expected)));
        // Without this, a model with no current and a fixed charge would pass the comparison
        // above.
        QVERIFY(qAbs(got - start) > 1.0); // tens of amps move a few percent an hour
    }

    void limitsAtFullAndEmpty_data() {
        // An infinite bound switches off the side that a row does not test.
        constexpr double inf = std::numeric_limits<double>::infinity();
        // For two hours from `hour` on, at 10-minute steps, the state of charge stays within
        // [socLow, socHigh] and the current within (currentLow, currentHigh).
        struct Row {
            const char* name;
            int battery;
            int hour;
            double startSoc;
            double socLow;
            double socHigh;
            double currentLow;
            double currentHigh;
        };
        // The first row starts almost full at noon, where charging must taper below 1 A. The
        // second starts at 8 percent at night, where discharge must stop before the state falls
        // under 7.9.
        const Row rows[] = {
            {"full at noon", 0, 12, 99.99, -inf, 100.0, -inf, 1.0},
            {"empty at night: the inverter's low-battery cut-off", 1, 2, 8.0, 7.9, inf, -0.5, 0.5},
        };
        QTest::addColumn<int>("battery");
        QTest::addColumn<int>("hour");
        QTest::addColumn<double>("startSoc");
        QTest::addColumn<double>("socLow");
        QTest::addColumn<double>("socHigh");
        QTest::addColumn<double>("currentLow");
        QTest::addColumn<double>("currentHigh");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.battery << row.hour << row.startSoc << row.socLow << row.socHigh
                                    << row.currentLow << row.currentHigh;
    }
    void limitsAtFullAndEmpty() {
        QFETCH(int, battery);
        QFETCH(int, hour);
        QFETCH(double, startSoc);
        QFETCH(double, socLow);
        QFETCH(double, socHigh);
        QFETCH(double, currentLow);
        QFETCH(double, currentHigh);
        BatteryModel model = makeModel(battery);
        const QDateTime from = kMidnight.addSecs(hour * 3600);
        // Moves the model to the start first, so that the state set next applies to that moment.
        model.stateOfChargeAt(from);
        model.setStateOfCharge(startSoc);
        // Both ends count, giving 13 checks, the first of them directly after the state was set.
        for (int m = 0; m <= 120; m += 10) {
            const QJsonObject f = model.figures(from.addSecs(m * 60));
            const double soc = num(f, "state_of_charge");
            const double current = num(f, "current");
            // State of charge bounds are inclusive, so exactly 100 percent passes; the current
            // bounds are strict.
            QVERIFY2(soc >= socLow && soc <= socHigh, qPrintable(QString::number(soc)));
            QVERIFY2(current > currentLow && current < currentHigh, qPrintable(QString::number(current)));
        }
    }

    // A week at 10-minute steps gives 1008 samples, of which 1 to 99 may carry an error.
    void errorsAreOccasional() {
        BatteryModel model = makeModel(1);
        int flagged = 0, samples = 0;
        for (int m = 0; m < 7 * 24 * 60; m += 10, ++samples) {
            const int bits =
                model.figures(kMidnight.addSecs(m * 60)).value(QStringLiteral("errors_bitmask")).toInt();
            if (bits != 0) {
                ++flagged;
                // One bit at a time is accepted, so a combination such as 2 + 16 = 18 fails.
                QVERIFY(bits == 2 || bits == 16 || bits == 1024 || bits == 4096);
            }
        }
        QVERIFY2(flagged > 0 && flagged < samples / 10, qPrintable(QString::number(flagged)));
    }

    // Runtime is counted in seconds and must grow by exactly 604800 in a week, while the cycle
    // count merely has to increase.
    void countersMoveWithTime() {
        BatteryModel model = makeModel(2);
        const QJsonObject first = model.figures(kMidnight);
        const QJsonObject week = model.figures(kMidnight.addDays(7));
        QCOMPARE(week.value(QStringLiteral("total_runtime")).toInteger() -
                     first.value(QStringLiteral("total_runtime")).toInteger(),
                 qint64(7 * 86400));
        // The battery is not new at the start: it has already run for more than 100 days, or
        // 8640000 s.
        QVERIFY(first.value(QStringLiteral("total_runtime")).toInteger() > 86400 * 100);
        QVERIFY(week.value(QStringLiteral("charging_cycles")).toInt() >
                first.value(QStringLiteral("charging_cycles")).toInt());
    }

    // Over a day the true counters match what an app gets by integrating the served power and
    // current every 10 s, and the net charge matches the change of the state of charge.
    void energyMatchesServedFigures_data() {
        QTest::addColumn<int>("battery");
        QTest::addColumn<int>("day");
        QTest::newRow("280 Ah, first day") << 0 << 0;
        QTest::newRow("200 Ah, second day") << 1 << 1;
        QTest::newRow("100 Ah, third day") << 2 << 2;
    }
    // Replays one day in 10 s steps and checks the day's counters in two ways, loosely against the
    // sum of served figures and tightly against the change in state of charge.
    void energyMatchesServedFigures() {
        QFETCH(int, battery);
        QFETCH(int, day);
        BatteryModel model = makeModel(battery);
        const QDateTime from = kMidnight.addDays(day);
        const QDateTime to = from.addDays(1);
        // The starting state and totals are read before the loop moves the model on to the end of
        // the day.
        const double socFrom = model.stateOfChargeAt(from);
        const zsim::EnergyCounters before = model.energyTotal(from);
        zsim::EnergyCounters served;
        constexpr double stepHours = 10.0 / 3600.0;
        for (QDateTime t = from; t < to; t = t.addSecs(10)) {
            const QJsonObject f = model.figures(t);
            // The sign of each value selects the charged or discharged sum, and its magnitude is
            // added. At -500 W one step adds 500 * 10 / 3600 = 1.39 Wh to the discharged side.
            const double power = num(f, "power");
            const double current = num(f, "current");
            (power > 0 ? served.chargedWh : served.dischargedWh) += std::abs(power) * stepHours;
            (current > 0 ? served.chargedAh : served.dischargedAh) += std::abs(current) * stepHours;
        }
        // By now the clock stands at the next midnight, so the finished day is picked by its own
        // date. A day absent from the map would yield a default entry.
        const zsim::EnergyCounters dayCounters = model.energyByDay(to).value(from.date());
        const zsim::EnergyCounters total = model.energyTotal(to);
        const double socTo = model.stateOfChargeAt(to);

        struct Check {
            const char* what;
            double counted;
            double integrated;
        };
        const Check checks[] = {
            {"charged Wh", dayCounters.chargedWh, served.chargedWh},
            {"discharged Wh", dayCounters.dischargedWh, served.dischargedWh},
            {"charged Ah", dayCounters.chargedAh, served.chargedAh},
            {"discharged Ah", dayCounters.dischargedAh, served.dischargedAh},
        };
        for (const Check& c : checks) {
            // 100 * stepHours is about 0.28 Wh or Ah, enough to rule out a day with nothing to
            // compare.
            QVERIFY2(c.integrated > 100 * stepHours, c.what); // the day both charges and discharges
            // Half a percent, or 20 Wh in 4000 Wh, leaves room for the rounding of the served
            // values.
            QVERIFY2(std::abs(c.counted - c.integrated) <= 0.005 * c.integrated,
                     qPrintable(QStringLiteral("%1: %2 counted, %3 from the figures")
                                    .arg(QLatin1String(c.what))
                                    .arg(c.counted)
                                    .arg(c.integrated)));
        }
        // A day that starts at midnight UTC in a UTC site is the whole of the counters' growth.
        QCOMPARE(total.chargedWh - before.chargedWh, dayCounters.chargedWh);
        QCOMPARE(total.dischargedAh - before.dischargedAh, dayCounters.dischargedAh);
        const double netAh = dayCounters.chargedAh - dayCounters.dischargedAh;
        // One percentage point of 280 Ah is 2.8 Ah. The tolerance below is a millionth of
        // capacity, so charge must not leak between counters and state.
        const double socAh = (socTo - socFrom) / 100.0 * model.profile().capacityAh;
        QVERIFY2(
            std::abs(netAh - socAh) < 1e-6 * model.profile().capacityAh,
            qPrintable(QStringLiteral("%1 Ah net, %2 Ah from the state of charge").arg(netAh).arg(socAh)));
        // Wh over Ah is the pack's mean voltage.
        QVERIFY(dayCounters.chargedWh / dayCounters.chargedAh > 44.0);
        QVERIFY(dayCounters.dischargedWh / dayCounters.dischargedAh < 58.4);
    }

    // Days run midnight to midnight of the site's zone; a step across midnight is split by time,
    // so each day holds what the total gained between its two midnights.
    void energyDaysFollowTheSiteZone_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QList<QDate>>("days");
        // Kolkata is 5:30 ahead; starting 5 s past the minute puts each midnight inside a step.
        QTest::newRow("Asia/Kolkata, midnight inside a step")
            << QByteArray("Asia/Kolkata") << kMidnight.addSecs(5) << kMidnight.addSecs(2 * 86400 + 3600)
            << QList<QDate>{{2024, 5, 1}, {2024, 5, 2}, {2024, 5, 3}};
        // Berlin's 23-hour day when summer time starts.
        const QDateTime beforeDst(QDate(2024, 3, 30), QTime(12, 0, 7), QTimeZone::utc());
        // Midnight on the 31st is 23:00 UTC and the next one 22:00 UTC, so a fixed 24-hour day
        // would put an hour of energy on the wrong date.
        QTest::newRow("Europe/Berlin across summer time")
            << QByteArray("Europe/Berlin") << beforeDst << beforeDst.addSecs(2 * 86400)
            << QList<QDate>{{2024, 3, 30}, {2024, 3, 31}, {2024, 4, 1}};
        // The start is 21:30 on 30 April local time, so the first day holds just two and a half
        // hours.
        QTest::newRow("America/St_Johns, 2:30 behind")
            << QByteArray("America/St_Johns") << kMidnight << kMidnight.addSecs(30 * 3600)
            << QList<QDate>{{2024, 4, 30}, {2024, 5, 1}, {2024, 5, 2}};
    }
    // Takes the running total at each local midnight and requires every day's entry to equal the
    // difference between neighbouring totals.
    void energyDaysFollowTheSiteZone() {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(QList<QDate>, days);
        // The zone has to be in the profile before the model is constructed, so makeModel is not
        // used here.
        BatteryProfile profile = BatteryProfile::make(0, zsim::SimConfig::batteryCode(0), 1);
        profile.zone = QTimeZone(zone);
        // Stops here if the system has no data for the zone, since the day boundaries would mean
        // nothing.
        QVERIFY(profile.zone.isValid());
        BatteryModel model(profile, start);
        // The totals at each local midnight, asked in order.
        QList<zsim::EnergyCounters> atMidnight;
        // The first day began before the model did, so its midnight is skipped and the list has
        // one entry fewer than days.
        for (const QDate& d : days.mid(1))
            atMidnight.append(model.energyTotal(d.startOfDay(profile.zone)));
        const zsim::EnergyCounters total = model.energyTotal(end);
        const QMap<QDate, zsim::EnergyCounters> byDay = model.energyByDay(end);
        QCOMPARE(byDay.keys(), days);

        auto minus = [](const zsim::EnergyCounters& a, const zsim::EnergyCounters& b) {
            return zsim::EnergyCounters{a.chargedWh - b.chargedWh, a.dischargedWh - b.dischargedWh,
                                        a.chargedAh - b.chargedAh, a.dischargedAh - b.dischargedAh};
        };
        // Allows a relative error of 1e-9 plus the same absolute amount, so that values near zero
        // compare as well.
        auto near = [](const zsim::EnergyCounters& a, const zsim::EnergyCounters& b) {
            const double values[][2] = {{a.chargedWh, b.chargedWh},
                                        {a.dischargedWh, b.dischargedWh},
                                        {a.chargedAh, b.chargedAh},
                                        {a.dischargedAh, b.dischargedAh}};
            for (const auto& v : values)
                if (std::abs(v[0] - v[1]) > 1e-9 * (1.0 + std::abs(v[1])))
                    return false;
            return true;
        };
        zsim::EnergyCounters previous;
        for (qsizetype i = 0; i < days.size(); ++i) {
            // With three days, the first two end at a recorded midnight and the last, unfinished
            // one ends at the total.
            const zsim::EnergyCounters upTo = i < atMidnight.size() ? atMidnight.at(i) : total;
            QVERIFY2(near(byDay.value(days.at(i)), minus(upTo, previous)),
                     qPrintable(days.at(i).toString(Qt::ISODate)));
            previous = upTo;
        }
        QVERIFY(total.chargedWh > 0 && total.dischargedWh > 0);
    }

    // The counters are a function of time: asked often, once, or again after the clock went
    // back, they come out the same, without counting a step twice.
    void energyIndependentOfQueries() {
        const QDateTime end = kMidnight.addSecs(26 * 3600 + 17);
        BatteryModel often = makeModel(1);
        // 423 s is no multiple of the 10 s grid, so queries also land inside steps, where a part
        // could be counted twice.
        for (QDateTime t = kMidnight; t < end; t = t.addSecs(7 * 60 + 3)) {
            often.figures(t);
            // Queries are just over seven minutes apart, so every full hour has one in its first
            // eight minutes, and the two kinds of query interleave.
            if (t.time().minute() < 8)
                often.energyByDay(t);
        }
        BatteryModel once = makeModel(1);
        const QMap<QDate, zsim::EnergyCounters> expected = once.energyByDay(end);
        QCOMPARE(expected.size(), 2);
        // Equality is exact here: the sums must not even differ by the order in which parts were
        // added.
        QVERIFY(often.energyByDay(end) == expected);
        QVERIFY(often.energyTotal(end) == once.energyTotal(end));

        // Back to the morning (integrated again from the start), then forward again.
        BatteryModel back = makeModel(1);
        back.energyTotal(end);
        const zsim::EnergyCounters morning = back.energyTotal(kMidnight.addSecs(8 * 3600));
        QVERIFY(morning == makeModel(1).energyTotal(kMidnight.addSecs(8 * 3600)));
        // If integrating again added to the old counters instead of replacing them, these days
        // would come out too large.
        QVERIFY(back.energyByDay(end) == expected);
        QVERIFY(back.energyTotal(end) == once.energyTotal(end));
        // A moment shortly before, asked after: within the part the model keeps.
        QVERIFY(back.energyTotal(end.addSecs(-30)) == makeModel(1).energyTotal(end.addSecs(-30)));

        // Asking for the counters leaves the figures as they were.
        BatteryModel plain = makeModel(1);
        // This model was not asked for energy, so it shows what the figures are without such
        // queries.
        QCOMPARE(often.figures(end), plain.figures(end));
    }

    void energyDaysStayBounded() {
        BatteryModel model = makeModel(2);
        // The extra hour gives the last date some time of its own, so that it has an entry.
        const QDateTime end = kMidnight.addDays(450).addSecs(3600);
        const QMap<QDate, zsim::EnergyCounters> byDay = model.energyByDay(end);
        QCOMPARE(byDay.size(), BatteryModel::kEnergyDaysKept);
        QCOMPARE(byDay.lastKey(), end.date());
        // The end date counts as one of the days kept: keeping three up to the 10th would start at
        // the 8th.
        QCOMPARE(byDay.firstKey(), end.date().addDays(1 - BatteryModel::kEnergyDaysKept));
        // The total keeps the days that fell off.
        double keptWh = 0;
        for (const zsim::EnergyCounters& e : byDay)
            keptWh += e.dischargedWh;
        QVERIFY(model.energyTotal(end).dischargedWh > keptWh * 1.05);
    }

    // The constructor takes start time, speed and whether the clock is frozen. A frozen clock
    // moves by advance(), in milliseconds, or setTime().
    void clock() {
        zsim::SimClock frozen(kMidnight, 1.0, true);
        QCOMPARE(frozen.now(), kMidnight);
        frozen.advance(90'000);
        QCOMPARE(frozen.now(), kMidnight.addSecs(90));
        frozen.setTime(kMidnight.addDays(1));
        QCOMPARE(frozen.now(), kMidnight.addDays(1));

        // Half a simulated hour takes about half a real second, so the 3 s limit leaves room on a
        // slow machine.
        zsim::SimClock fast(kMidnight, 3600.0, false); // an hour per second
        QTRY_VERIFY_WITH_TIMEOUT(fast.now() >= kMidnight.addSecs(1800), 3000);
        const QDateTime before = fast.now();
        // Applying the new speed to all the time since the start would throw the clock back to a
        // few seconds past midnight.
        fast.setSpeed(1.0);
        QVERIFY(fast.now() >= before);
        QVERIFY(fast.now() < before.addSecs(60)); // re-anchored, no jump
    }

    void serverFollowsItsClockAndSeed() {
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.startTime = kMidnight.addSecs(21 * 3600);
        config.batteries = 5;
        zsim::SimServer a(config);
        QVERIFY(a.start().has_value());
        QCOMPARE(a.batteryCodes().last(), QStringLiteral("20231190"));
        QCOMPARE(a.module(4).address, QHostAddress(QStringLiteral("127.0.0.6")));
        const QJsonObject evening = a.figures(0);
        QCOMPARE(a.figures(0), evening);      // frozen: the same moment, the same figures
        QVERIFY(num(evening, "current") < 0); // evening load
        a.advanceClock(15 * 3600 * 1000);     // to noon the next day
        QVERIFY(num(a.figures(0), "total_runtime") > num(evening, "total_runtime"));

        config.seed = 42;
        // Server b starts at 21:00 again, the moment at which evening was taken, so only the seed
        // can make the figures differ.
        zsim::SimServer b(config);
        QVERIFY(b.start().has_value());
        QVERIFY(b.figures(0) != evening);
    }
};

// Runs with a core application and no GUI, which still provides the event loop that timed checks
// and servers need.
QTEST_GUILESS_MAIN(TestSimBatteryModel)
#include "test_sim_battery_model.moc"
