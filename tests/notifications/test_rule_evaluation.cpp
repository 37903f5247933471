// The rules run on every reading, whichever screen polled it: a detail page alone (the single
// battery case), the dashboard and a detail page together (one alert per crossing), one
// evaluation at a time, and only in the process that monitors the store.
#include "core/app/app_globals.h"
#include "core/app/monitor_status.h"
#include "core/app/preference_keys.h"
#include "core/detail/battery_detail_page_state.h"
#include "core/notifications/notification_service.h"
#include "core/notifications/rule_evaluation.h"
#include "core/telemetry/dashboard_poller.h"
#include "core/telemetry/reading_hub.h"
#include "sim/battery_model.h"
#include "support/fake_clock.h"
#include "support/recording_facility.h"
#include "support/sim_world.h"
#include "support/temp_store.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTest>
#include <QTimer>

namespace {

QString dischargeRule(const char* code, double threshold) {
    return QStringLiteral(
               "{\"batteryUniqueCode\":\"%1\",\"stateTrigger\":1,\"sensorType\":\"State Of Charge\","
               "\"thresholdValue\":%2,\"recurrence\":0}")
        .arg(QLatin1String(code))
        .arg(threshold);
}

BatteryReading readingOf(const char* code, int position, double soc) {
    BatteryReading r;
    r.uniqueCode = QLatin1String(code);
    r.position = position;
    r.figures = QJsonObject{{QStringLiteral("state_of_charge"), soc}};
    return r;
}

// A facility whose show request takes a while, counting how many run at once.
class SlowFacility final : public NotificationFacility {
public:
    int running = 0;
    int mostAtOnce = 0;
    QStringList shown;
    QCoro::Task<FacilityKind> init() override { co_return FacilityKind::desktopService; }
    FacilityKind kind() const override { return FacilityKind::desktopService; }
    QString description() const override { return QStringLiteral("a slow recorder"); }
    QCoro::Task<Result<void>> show(DesktopNotification notification) override {
        mostAtOnce = std::max(mostAtOnce, ++running);
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50);
        co_await timer;
        --running;
        shown << notification.title;
        co_return Result<void>{};
    }
};

// The evaluation on a store of its own, without a simulator.
struct Bench {
    TempStore store;
    FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(12, 0))};
    SlowFacility facility;
    NotificationService service{*store.prefs, clock, facility};
    AppGlobals globals{*store.prefs, QStringLiteral("http://127.0.0.1:1")};
    ReadingHub hub;
    RuleEvaluation rules{hub, service, globals};

    Bench() {
        globals.batteryConfigs = storedBatteryConfigs(
            QJsonArray{QJsonObject{{QStringLiteral("uniqueCode"), QStringLiteral("A")},
                                   {QStringLiteral("batteryId"), QStringLiteral("Alpha")}},
                       QJsonObject{{QStringLiteral("uniqueCode"), QStringLiteral("B")},
                                   {QStringLiteral("batteryId"), QStringLiteral("Beta")}}});
        store.prefs->setValue(prefKeys::notificationRules,
                              QStringLiteral("[%1,%2]").arg(dischargeRule("A", 20), dischargeRule("B", 20)));
    }
    Result<void> evaluate(QList<BatteryReading> readings) { return QCoro::waitFor(hub.evaluate(readings)); }
};

} // namespace

class TestRuleEvaluation : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    RecordingFacility* facility = nullptr;

    void startWorld(int batteries) {
        world = std::make_unique<SimWorld>();
        world->rules.reset(); // the real evaluation
        auto recording = std::make_unique<RecordingFacility>();
        facility = recording.get();
        world->facility = std::move(recording);
        QVERIFY(world->start());
        QList<BatteryConfig> configs;
        for (int i = 0; i < batteries; ++i) {
            BatteryConfig c;
            c.uniqueCode = world->sim->module(i).code;
            c.batteryId = QStringLiteral("Bank %1").arg(i + 1);
            c.isSaved = true;
            configs << c;
        }
        world->storeBatteries(configs);
        world->prefs().setValue(prefKeys::notificationRules,
                                QStringLiteral("[%1]").arg(dischargeRule("10458", 20)));
        world->env->globals().loadGlobalSettings();
        world->env->globals().loadBatteryConfigs();
        QCoro::waitFor(world->env->notifications().init());
        world->sim->battery(0).setStateOfCharge(25);
    }

private Q_SLOTS:
    void cleanup() { world.reset(); }

    // With one battery the dashboard hands over to the detail page at once, and that page's
    // polls are all there is: they alone must raise the alert.
    void aDetailPageAloneRaisesTheAlert() {
        startWorld(1);
        BatteryDetailPageState page(world->services(), 0);
        page.setPollPeriod(std::chrono::milliseconds(100));
        page.start();
        QTRY_COMPARE(page.sensorData().toObject().value("state_of_charge").toDouble(), 25.0);
        QVERIFY(facility->shown.isEmpty());
        world->sim->battery(0).setStateOfCharge(19);
        QTRY_COMPARE(facility->shown.size(), 1);
        QCOMPARE(facility->shown.at(0).title, QStringLiteral("Battery Bank 1 Notification Alert"));
        QCOMPARE(facility->shown.at(0).body, QStringLiteral("State Of Charge is 19.0%"));
        QVERIFY(facility->shown.at(0).critical);
    }

    // The dashboard's cycle and the detail page both read the battery falling through 20 %:
    // one alert, not one per poller; after the cooldown the next crossing alerts again.
    void dashboardAndDetailPageRaiseOncePerCrossing() {
        startWorld(2);
        DashboardPoller dashboard(world->services());
        dashboard.initializeBatteryStates();
        BatteryDetailPageState page(world->services(), 0);
        page.setPollPeriod(std::chrono::milliseconds(100));
        page.start();
        QCoro::waitFor(dashboard.fetchDataForAllBatteries());
        QTRY_COMPARE(page.sensorData().toObject().value("state_of_charge").toDouble(), 25.0);

        world->sim->battery(0).setStateOfCharge(19);
        QCoro::waitFor(dashboard.fetchDataForAllBatteries());
        QTRY_COMPARE(page.sensorData().toObject().value("state_of_charge").toDouble(), 19.0);
        QTest::qWait(300); // a few more detail polls
        QCoro::waitFor(dashboard.fetchDataForAllBatteries());
        QCOMPARE(facility->shown.size(), 1);

        world->clock->advanceSecs(301);
        world->sim->battery(0).setStateOfCharge(25);
        QTRY_COMPARE(page.sensorData().toObject().value("state_of_charge").toDouble(), 25.0);
        world->sim->battery(0).setStateOfCharge(18);
        QCoro::waitFor(dashboard.fetchDataForAllBatteries());
        QTRY_COMPARE(page.sensorData().toObject().value("state_of_charge").toDouble(), 18.0);
        QTest::qWait(300);
        QCOMPARE(facility->shown.size(), 2);
        QCOMPARE(facility->shown.at(1).body, QStringLiteral("State Of Charge is 18.0%"));
    }

    // Two pollers asking at once: the second evaluation waits for the first (the rule service
    // awaits each show request), and both are evaluated, in order.
    void evaluationsRunOneAfterTheOther() {
        Bench bench;
        QVERIFY(bench.evaluate({readingOf("A", 0, 25), readingOf("B", 1, 25)}));
        QCoro::Task<Result<void>> first = bench.hub.evaluate({readingOf("A", 0, 19)});
        QCoro::Task<Result<void>> second = bench.hub.evaluate({readingOf("B", 1, 19)});
        QVERIFY(QCoro::waitFor(std::move(first)));
        QVERIFY(QCoro::waitFor(std::move(second)));
        QCOMPARE(bench.facility.shown,
                 (QStringList{"Battery Alpha Notification Alert", "Battery Beta Notification Alert"}));
        QCOMPARE(bench.facility.mostAtOnce, 1);
    }

    // The bank is the latest reading of every battery: a detail page's reading of one battery
    // leaves the others' figures in place.
    void theBankKeepsEveryBatterysLatestReading() {
        Bench bench;
        QVERIFY(bench.evaluate({readingOf("A", 0, 60), readingOf("B", 1, 70)}));
        QVERIFY(bench.evaluate({readingOf("B", 1, 65)}));
        const QList<telemetry::Figures> figures = bench.service.lastFigures();
        QCOMPARE(figures.size(), 2);
        QCOMPARE(figures.at(0).toObject().value("state_of_charge").toDouble(), 60.0);
        QCOMPARE(figures.at(1).toObject().value("state_of_charge").toDouble(), 65.0);
        // A battery taken out of the list is forgotten.
        bench.globals.batteryConfigs.removeAt(0);
        QVERIFY(bench.evaluate({}));
        QCOMPARE(bench.service.lastFigures().size(), 1);
        QCOMPARE(bench.service.lastFigures().at(0).toObject().value("state_of_charge").toDouble(), 65.0);
    }

    // Where another process monitors the store, readings keep the bank's figures (the tray)
    // but raise nothing; taking over turns the rules on.
    void onlyTheMonitoringProcessEvaluates() {
        Bench bench;
        bench.rules.setEvaluating(false);
        QVERIFY(bench.evaluate({readingOf("A", 0, 25)}));
        QVERIFY(bench.evaluate({readingOf("A", 0, 19)}));
        QVERIFY(bench.facility.shown.isEmpty());
        QCOMPARE(bench.service.lastFigures().at(0).toObject().value("state_of_charge").toDouble(), 19.0);
        bench.rules.setEvaluating(true);
        QVERIFY(bench.evaluate({readingOf("A", 0, 25)}));
        QVERIFY(bench.evaluate({readingOf("A", 0, 18)}));
        QCOMPARE(bench.facility.shown, QStringList{"Battery Alpha Notification Alert"});
    }

    // The environment a second process builds: nothing evaluated, the status says who does.
    void anEnvironmentLeftToAnotherProcess() {
        startWorld(1);
        world->env->leaveMonitoringTo(QStringLiteral("the background service (process 42)"));
        QVERIFY(!world->env->monitor().isHere());
        QVERIFY(world->env->monitor().note().contains(QStringLiteral("the background service (process 42)")));
        BatteryDetailPageState page(world->services(), 0);
        page.setPollPeriod(std::chrono::milliseconds(100));
        page.start();
        QTRY_COMPARE(page.sensorData().toObject().value("state_of_charge").toDouble(), 25.0);
        world->sim->battery(0).setStateOfCharge(19);
        QTRY_COMPARE(page.sensorData().toObject().value("state_of_charge").toDouble(), 19.0);
        QTest::qWait(300);
        QVERIFY(facility->shown.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRuleEvaluation)
#include "test_rule_evaluation.moc"
