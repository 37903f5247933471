// What the rule evaluation adds to a polling cycle: the cycle over 20 batteries of the
// in-process simulator, then checkRules with 100 stored rules over the figures of that cycle,
// once with values that cross no threshold and once with values that cross on every evaluation.
#include "bench_world.h"
#include "core/app/app_globals.h"
#include "core/app/preference_keys.h"
#include "core/notifications/notification_rule.h"
#include "core/notifications/notification_service.h"
#include "core/platform/clock.h"
#include "core/platform/preferences.h"
#include "core/telemetry/dashboard_poller.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// With kRulesPerBattery this fixes the stored rule count: 20 x 5 = 100.
constexpr int kBatteries = 20;
// Also the size of the kinds table in hundredRules. A sixth row without raising it does not
// compile, while raising it without a row leaves a zeroed entry whose null sensor becomes an empty
// string.
constexpr int kRulesPerBattery = 5;

// Takes a copy, so sorting leaves the caller's samples in the order they were measured. An even
// count averages the two middle values: {9, 1, 4, 2} sorts to {1, 2, 4, 9} and gives 3. The list
// must not be empty, since n / 2 - 1 would wrap round.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Accepts every notification at once, as a desktop service that answers quickly.
class AcceptingFacility final : public NotificationFacility {
public:
    // Counts the calls of show(); run reads it after the last evaluation.
    int shown = 0;
    QCoro::Task<FacilityKind> init() override { co_return FacilityKind::desktopService; }
    FacilityKind kind() const override { return FacilityKind::desktopService; }
    QString description() const override { return QStringLiteral("accepting"); }
    QCoro::Task<Result<void>> show(DesktopNotification) override {
        ++shown;
        co_return {};
    }
};

// The stored time moves on by ten minutes per evaluation, past every cooldown.
class SteppingClock final : public Clock {
public:
    // Stands still between two calls of step(), so everything in one evaluation sees the same
    // time.
    QDateTime now() const override { return m_now; }
    // 300 evaluations start at 08:00 on 1 June and the last one runs 299 x 600 s later, at 09:50
    // on 3 June. A run therefore touches three calendar dates, which matters for the rules with
    // daily recurrence.
    void step() { m_now = m_now.addSecs(600); }

private:
    QDateTime m_now = QDateTime(QDate(2026, 6, 1), QTime(8, 0));
};

// Builds five rules for each code and returns them encoded, in the form main stores under
// prefKeys::notificationRules.
QString hundredRules(const QStringList& codes) {
    QList<NotificationRule> rules;
    for (const QString& code : codes) {
        // The thresholds belong together with the low and high figures in main. A changed sensor
        // or threshold needs matching values there, or its rule no longer sees both sides.
        const struct {
            BatteryStateTrigger trigger;
            const char* sensor;
            double threshold;
            NotificationRecurrence recurrence;
        } kinds[kRulesPerBattery] = {
            {BatteryStateTrigger::discharge, "State Of Charge", 20, NotificationRecurrence::always},
            {BatteryStateTrigger::charge, "State Of Charge", 90, NotificationRecurrence::daily},
            {BatteryStateTrigger::discharge, "Total Voltage", 48, NotificationRecurrence::always},
            {BatteryStateTrigger::charge, "Current", 50, NotificationRecurrence::always},
            {BatteryStateTrigger::discharge, "Cell Voltage 3", 3.0, NotificationRecurrence::always},
        };
        for (const auto& k : kinds) {
            NotificationRule rule;
            rule.batteryUniqueCode = code;
            rule.stateTrigger = k.trigger;
            rule.sensorType = QString::fromLatin1(k.sensor);
            rule.thresholdValue = k.threshold;
            rule.recurrence = k.recurrence;
            rule.customMessage = QStringLiteral("bench");
            rules << rule;
        }
    }
    return encodeNotificationRules(rules);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int cycles = 30;
    int evaluations = 300;
    const QStringList args = app.arguments();
    // A missing value after --cycles keeps the default of 30. Text that is not a number reads as 0
    // and is raised to 1, so the median has at least one sample.
    if (const qsizetype i = args.indexOf(QStringLiteral("--cycles")); i >= 0 && i + 1 < args.size())
        cycles = std::max(1, args.at(i + 1).toInt());
    silenceLogs();

    BenchWorld world(kBatteries);
    if (!world.ok) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(world.error));
        return 1;
    }
    // The globals are filled from the store before the poller is built and its battery states are
    // set up.
    world.env->globals().loadGlobalSettings();
    world.env->globals().loadBatteryConfigs();
    DashboardPoller poller(world.services());
    poller.initializeBatteryStates();
    QCoro::waitFor(poller.fetchDataForAllBatteries()); // warm-up
    std::vector<double> cycleMs;
    for (int c = 0; c < cycles; ++c) {
        QElapsedTimer t;
        t.start();
        QCoro::waitFor(poller.fetchDataForAllBatteries());
        cycleMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    // Taken from the last timed cycle; the quiet run evaluates these same figures every time.
    const QList<telemetry::Figures> figures = poller.batteryData();
    const QList<StoredBatteryConfig> configs = world.env->globals().batteryConfigs;
    // Stored only after the cycles were timed, so the rules cannot add to the cycle time they are
    // compared with.
    world.env->prefs().setValue(prefKeys::notificationRules, hundredRules(world.sim->batteryCodes()));

    // Figures that cross: every battery's charge, voltage, current and cell 3 alternate between
    // both sides of every threshold.
    const auto withValues = [](const telemetry::Figures& battery, double soc, double volts, double amperes,
                               double cell3) {
        // Works on a copy of the battery's object; insert replaces a value already there, and the
        // other figures stay as polled.
        QJsonObject object = battery.toObject();
        object.insert(QStringLiteral("state_of_charge"), soc);
        object.insert(QStringLiteral("total_voltage"), volts);
        object.insert(QStringLiteral("current"), amperes);
        object.insert(QStringLiteral("cell_voltage_3"), cell3);
        return telemetry::Figures(object);
    };
    QList<telemetry::Figures> low;
    QList<telemetry::Figures> high;
    for (const telemetry::Figures& battery : figures) {
        // Low lies under every threshold and high above it: charge 10 and 95 around both 20 and
        // 90, voltage 46 and 53 around 48, current 10 and 60 around 50, cell 3 at 2.9 and 3.3
        // around 3.0.
        low.append(withValues(battery, 10.0, 46.0, 10.0, 2.9));
        high.append(withValues(battery, 95.0, 53.0, 60.0, 3.3));
    }

    // Each call builds its own facility, clock and service, so the notification count and the time
    // start afresh; only the preference store is shared by the two runs.
    const auto run = [&](bool crossing, int& shown) {
        AcceptingFacility facility;
        SteppingClock clock;
        NotificationService service(world.env->prefs(), clock, facility);
        std::vector<double> ms;
        for (int e = 0; e < evaluations; ++e) {
            // Even evaluations take high and odd ones low, so with 300 evaluations each side comes
            // up 150 times.
            const QList<telemetry::Figures>& input = crossing ? (e % 2 ? low : high) : figures;
            QElapsedTimer t;
            t.start();
            const Result<void> r = QCoro::waitFor(service.checkRules(input, configs));
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            // Checked after the time was taken. A failed evaluation is reported but its time stays
            // among the samples.
            if (!r)
                std::fprintf(stderr, "evaluation failed: %s\n", qPrintable(r.error()));
            clock.step();
        }
        shown = facility.shown;
        return median(ms);
    };
    int quietShown = 0;
    int crossingShown = 0;
    const double quiet = run(false, quietShown);
    const double crossing = run(true, crossingShown);
    const double cycle = median(cycleMs);

    std::printf("bench_notification_rules: %d batteries, %d rules, %d cycles, %d evaluations each\n",
                kBatteries, kBatteries * kRulesPerBattery, cycles, evaluations);
    std::printf("  poll cycle                  median %8.3f ms\n", cycle);
    // Shares are taken from the medians: 2 ms against a cycle of 40 ms prints as 5 %. The target
    // is only printed and does not change the exit status.
    std::printf("  checkRules, no crossing     median %8.3f ms  = %5.2f %% of the cycle  (target <= 10 %%)\n",
                quiet, 100 * quiet / cycle);
    std::printf(
        "  checkRules, crossings       median %8.3f ms  = %5.2f %% of the cycle  (%d notifications)\n",
        crossing, 100 * crossing / cycle, crossingShown);
    return 0;
}
