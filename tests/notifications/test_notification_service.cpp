// The rule evaluation after a poll: crossings, the shared cooldown, recurrence bookkeeping,
// titles and bodies, and how a failure ends an evaluation.
#include "core/app/preference_keys.h"
#include "core/insights/insight_board.h"
#include "core/notifications/bank_summary.h"
#include "core/notifications/notification_service.h"
#include "support/fake_clock.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/recording_facility.h"
#include "support/temp_store.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <ctime>

namespace {

// A store with rules, three batteries (named, without batteryId, with an empty batteryId) and the
// evaluation under test.
struct Evaluation {
    // The order of these members matters: service is built from the store's preferences, the clock
    // and the facility, so they must come before it. Destruction runs the other way round and lets
    // service go first.
    TempStore store;
    // Local noon, so the steps of up to ten minutes that the tests take stay within one calendar
    // day.
    FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(12, 0))};
    RecordingFacility facility;
    NotificationService service{*store.prefs, clock, facility};
    // The position counts: check builds one set of figures per entry, and the first set belongs to
    // the first battery.
    QJsonArray configs{JObject("{'uniqueCode':'10458','batteryId':'Bank 1'}"),
                       JObject("{'uniqueCode':'20231187'}"),
                       JObject("{'uniqueCode':'20231188','batteryId':''}")};

    // Replaces the whole list of rules but not what service remembers, so a test can change the
    // rules between two evaluations.
    void storeRules(const char* json) {
        store.prefs->setValue(prefKeys::notificationRules, QString::fromUtf8(J(json)));
    }
    QString storedRules() const { return store.prefs->value(prefKeys::notificationRules); }
    // One evaluation with this figure under `key` for every battery.
    Result<void> check(QJsonValue value, const QString& key = QStringLiteral("state_of_charge")) {
        QList<telemetry::Figures> figures;
        // Each battery gets the same figures, so which of them alerts depends on the rules alone.
        // The total voltage stays at 52.1 and therefore never crosses anything by itself.
        for (int i = 0; i < configs.size(); ++i)
            figures << QJsonObject{{key, value}, {QStringLiteral("total_voltage"), 52.1}};
        // waitFor runs the event loop until the coroutine ends, so on return the notifications are
        // recorded and the rules written back. The caller gets the failure, if there was one.
        return QCoro::waitFor(service.checkRules(figures, storedBatteryConfigs(configs)));
    }
    QStringList titles() const {
        QStringList list;
        for (const DesktopNotification& n : facility.shown)
            list << n.title;
        return list;
    }
};

// Puts the process in another time zone (TZ) for one test and restores the machine's after it.
class LocalZone {
public:
    // The old value is read in the initialisers, before the body overwrites it. tzset makes the C
    // library take up the new TZ at once.
    explicit LocalZone(const QByteArray& zone)
        : m_wasSet(qEnvironmentVariableIsSet("TZ")), m_saved(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone() {
        // qgetenv returns an empty array for an unset variable and for an empty one alike, so the
        // flag decides between restoring the value and removing the variable.
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    // A copy would put the old zone back at its own end, while the test still relies on the new
    // one.
    Q_DISABLE_COPY_MOVE(LocalZone)

private:
    bool m_wasSet;
    QByteArray m_saved;
};

// Builds one rule as JSON text; the caller adds the brackets of the list. Each arg call fills the
// lowest place marker left, so the calls must keep the order %1 to %5, and the texts must contain
// neither markers nor quotes.
QString rule(const char* code, int trigger, const char* sensor, double threshold, int recurrence = 0) {
    return QStringLiteral("{\"batteryUniqueCode\":\"%1\",\"stateTrigger\":%2,\"sensorType\":\"%3\","
                          "\"thresholdValue\":%4,\"recurrence\":%5}")
        .arg(QLatin1String(code))
        .arg(trigger)
        .arg(QLatin1String(sensor))
        .arg(threshold)
        .arg(recurrence);
}

} // namespace

// Each test builds its own Evaluation, so remembered values, cooldowns and stored rules do not
// pass from one test to the next. The usual pattern is two checks: the first gives the service a
// value to compare with, the second crosses the threshold or does not.
class TestNotificationService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crossings_data() {
        QTest::addColumn<int>("trigger");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<double>("previous");
        QTest::addColumn<double>("current");
        QTest::addColumn<bool>("notifies");
        struct Row {
            const char* name;
            int trigger;
            double threshold, previous, current;
            bool notifies;
        };
        // A charge rule (0) fires when the previous value is below the threshold and the current
        // one is at or above it; a discharge rule (1) mirrors this. So 79.9 to 80.0 fires at 80,
        // but 80.0 to 85 does not, because the value had already arrived.
        const Row rows[] = {
            {"charge reaches threshold", 0, 80, 79.9, 80.0, true},
            {"charge from threshold up", 0, 80, 80.0, 85, false},
            {"charge stays below", 0, 80, 79, 79.9, false},
            {"charge falling through", 0, 80, 85, 75, false},
            {"discharge reaches threshold", 1, 20, 20.5, 20.0, true},
            {"discharge from threshold down", 1, 20, 20.0, 10, false},
            {"discharge through", 1, 20, 21, 19, true},
            {"discharge rising through", 1, 20, 19, 21, false},
            {"same value", 1, 20, 20, 20, false},
        };
        for (const Row& r : rows)
            QTest::newRow(r.name) << r.trigger << r.threshold << r.previous << r.current << r.notifies;
    }
    void crossings() {
        QFETCH(int, trigger);
        QFETCH(double, threshold);
        QFETCH(double, previous);
        QFETCH(double, current);
        Evaluation e;
        e.store.prefs->setValue(prefKeys::notificationRules,
                                QLatin1Char('[') + rule("10458", trigger, "State Of Charge", threshold) +
                                    QLatin1Char(']'));
        QVERIFY(e.check(previous));
        QVERIFY(e.facility.shown.isEmpty()); // the first evaluation only records the value
        QVERIFY(e.check(current));
        QTEST(e.facility.shown.size() == 1, "notifies");
        // Only discharge alerts are marked critical. Rows that stay silent have nothing to look
        // at.
        if (!e.facility.shown.isEmpty())
            QCOMPARE(e.facility.shown.constFirst().critical, trigger == 1);
    }

    // NaN, text and null are no figures and leave the remembered 21 alone, so 19 still counts as a
    // fall through 20. Had a gap cleared the memory, 19 would only have been recorded and the
    // alert lost.
    void aGapInTheDataKeepsThePreviousValue() {
        Evaluation e;
        e.storeRules("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20}]");
        QVERIFY(e.check(21));
        QVERIFY(e.check(qQNaN()));
        QVERIFY(e.check(QStringLiteral("n/a")));
        QVERIFY(e.check(QJsonValue::Null));
        QVERIFY(e.facility.shown.isEmpty());
        QVERIFY(e.check(19));
        QCOMPARE(e.facility.shown.size(), 1);
    }

    void theCooldownIsSharedByOneRuleKey() {
        Evaluation e;
        // Same battery, sensor and direction: one rule key. The charging rule has another key.
        e.storeRules("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20},"
                     "{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':15},"
                     "{'batteryUniqueCode':'10458','stateTrigger':0,'sensorType':'State Of "
                     "Charge','thresholdValue':18}]");
        // First value for all three rules: it is only remembered.
        QVERIFY(e.check(25));
        // Falls through 20 and starts the cooldown of the discharge key.
        QVERIFY(e.check(19));
        QCOMPARE(e.facility.shown.size(), 1);
        e.clock.advanceSecs(60);
        QVERIFY(e.check(14)); // the second rule crosses 15, inside the cooldown
        QCOMPARE(e.facility.shown.size(), 1);
        e.clock.advanceSecs(60);
        // 14 to 18 reaches the charging rule's threshold of 18 from below. Its key ends in 0
        // instead of 1, so the running discharge cooldown does not hold it back.
        QVERIFY(e.check(18)); // the charging rule has a cooldown of its own
        QCOMPARE(e.facility.shown.size(), 2);
        e.clock.advanceSecs(181); // 301 s after the first notification
        // 16 lies between the two discharge thresholds and crosses neither, so the third
        // notification comes from the step to 14, which the second rule now may report.
        QVERIFY(e.check(16));
        QVERIFY(e.check(14));
        QCOMPARE(e.facility.shown.size(), 3);
        QCOMPARE(e.facility.shown.last().body, QStringLiteral("State Of Charge is 14.0%"));
    }

    void rulesOnOneSensorAllSeeTheCrossing() {
        Evaluation e;
        // A rule at 20 % and one at 10 %: the value falling from 11 to 9 is the second rule's
        // crossing, although the first rule on the sensor has read 9 before it.
        e.storeRules("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20},"
                     "{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':10},"
                     "{'batteryUniqueCode':'10458','stateTrigger':0,'sensorType':'State Of "
                     "Charge','thresholdValue':5}]");
        // Remembered only, although 25 is above the charging threshold of 5.
        QVERIFY(e.check(25));
        QVERIFY(e.check(19));
        QCOMPARE(e.facility.shown.size(), 1);
        // Both discharge rules share one key, so without this step the alert at 10 would be held
        // back by the one at 20.
        e.clock.advanceSecs(301);
        // 19 to 11 is already below 20 and still above 10: no rule fires.
        QVERIFY(e.check(11));
        QVERIFY(e.check(9));
        QCOMPARE(e.facility.shown.size(), 2);
        // In one evaluation every rule compares with the value of the evaluation before.
        e.clock.advanceSecs(301);
        // The service keeps the value by sensor, not by rule, so the new rules are compared with
        // the 9 left by the old ones. The voltage rule in the middle does not fire; it stands
        // between the two charge rules to show that the second still sees 9 and not 70.
        e.storeRules(
            "[{'batteryUniqueCode':'10458','stateTrigger':0,'sensorType':'State Of "
            "Charge','thresholdValue':50},"
            "{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'Total Voltage','thresholdValue':52},"
            "{'batteryUniqueCode':'10458','stateTrigger':0,'sensorType':'State Of "
            "Charge','thresholdValue':60}]");
        QVERIFY(e.check(70)); // 9 -> 70 crosses 50 and 60 upwards: one rule key, one notification
        QCOMPARE(e.facility.shown.size(), 3);
        // The id counts within one evaluation, so this one starts again at 0.
        QCOMPARE(e.facility.shown.last().id, 0);
        QCOMPARE(e.facility.shown.last().body, QStringLiteral("State Of Charge is 70.0%"));
    }

    // sensorType is what the rule stores, figureKey is the name under which the reply carries the
    // value.
    void whichSensorsAreEvaluated_data() {
        QTest::addColumn<QString>("sensorType");
        QTest::addColumn<QString>("figureKey");
        QTest::addColumn<bool>("notifies");
        QTest::newRow("label") << "State Of Charge"
                               << "state_of_charge" << true;
        QTest::newRow("key form") << "state_of_charge"
                                  << "state_of_charge" << false;
        QTest::newRow("unknown label") << "Max Voltage Cell"
                                       << "max_voltage_cell" << false;
        QTest::newRow("cell label") << "Cell Voltage 7"
                                    << "cell_voltage_7" << true;
        QTest::newRow("delta") << "Delta Cell Voltage"
                               << "delta_cell_voltage" << true;
        QTest::newRow("charging power") << "Charging Power"
                                        << "charging_power" << true;
        // The label is known, but the reply has power and not discharging_power. The rule is
        // passed over without failing the evaluation.
        QTest::newRow("figure missing") << "Discharging Power"
                                        << "power" << false;
    }
    void whichSensorsAreEvaluated() {
        QFETCH(QString, sensorType);
        QFETCH(QString, figureKey);
        Evaluation e;
        e.store.prefs->setValue(
            prefKeys::notificationRules,
            QStringLiteral("[{\"batteryUniqueCode\":\"10458\",\"stateTrigger\":1,\"sensorType\":\"%1\","
                           "\"thresholdValue\":2}]")
                .arg(sensorType));
        // 3 and then 1 crosses the threshold of 2 downwards in each row, so a silent row comes
        // from the sensor's name or a missing figure and not from the values.
        QVERIFY(e.check(3, figureKey));
        QVERIFY(e.check(1, figureKey));
        QTEST(e.facility.shown.size() == 1, "notifies");
    }

    // The weakest cell's deviation comes from the history's insights, not from the reply: a rule
    // on it waits until the history named a weakest cell, then notifies when it crosses.
    void weakestCellRuleReadsTheHistory() {
        Evaluation e;
        insights::InsightBoard board;
        // The service looks at the board anew in each evaluation, so the updates below take effect
        // without setting it again.
        e.service.setInsightBoard(&board);
        e.storeRules("[{'batteryUniqueCode':'10458','stateTrigger':0,'sensorType':'Weakest Cell "
                     "Deviation','thresholdValue':15}]");
        // Publishes one insight for the battery of the rule. The deviation is in millivolts and
        // negative when the cell lies below the pack.
        auto deviation = [&board](double mv) {
            insights::BatteryInsight insight;
            insight.uniqueCode = QStringLiteral("10458");
            insight.cells.weakestCell = 7;
            insight.cells.weakestDeviationMv = mv;
            board.update({insight});
        };
        QVERIFY(e.check(50)); // nothing named yet: nothing to compare
        // Counts as 12, below the threshold, and is the first value there is, so it is only
        // remembered. The comparison uses the size without the sign: taken as they are, -12 and
        // -17.6 could never rise to 15.
        deviation(-12);
        QVERIFY(e.check(50));
        QVERIFY(e.facility.shown.isEmpty());
        deviation(-17.6); // below the pack: its size crosses 15
        QVERIFY(e.check(50));
        QCOMPARE(e.facility.shown.size(), 1);
        QCOMPARE(e.facility.shown.first().body, QStringLiteral("Weakest Cell Deviation is 18 mV"));
        // The key joins the battery's code, the sensor's key and the trigger, here 0 for charge.
        QCOMPARE(e.facility.shown.first().payload,
                 QStringLiteral("{\"ruleKey\":\"10458_weakest_cell_deviation_0\"}"));
    }

    void titles() {
        Evaluation e;
        // Four rules, three notifications: no battery has the last code, so that rule stays silent
        // and the evaluation still succeeds.
        e.storeRules("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20},"
                     "{'batteryUniqueCode':'20231187','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20},"
                     "{'batteryUniqueCode':'20231188','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20},"
                     "{'batteryUniqueCode':'99999999','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20}]");
        QVERIFY(e.check(30));
        QVERIFY(e.check(10));
        // A battery without batteryId is named by its code. An empty batteryId is used as it is,
        // which leaves the two spaces in the third title.
        QCOMPARE(e.titles(), QStringList({QStringLiteral("Battery Bank 1 Notification Alert"),
                                          QStringLiteral("Battery 20231187 Notification Alert"),
                                          QStringLiteral("Battery  Notification Alert")}));
        // Ids count the notifications of one evaluation and start again at 0 with the next.
        QCOMPARE(e.facility.shown.at(2).id, 2);
        QCOMPARE(e.facility.shown.at(0).payload, QStringLiteral("{\"ruleKey\":\"10458_state_of_charge_1\"}"));
    }

    // Calls the formatting directly, without a service. The unit and the number of decimals follow
    // the sensor: one for charge, current, pack voltage and powers, three for cell voltages, none
    // for millivolts.
    void bodies_data() {
        QTest::addColumn<QString>("sensorType");
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("body");
        QTest::newRow("charge") << "State Of Charge"
                                << "state_of_charge" << 80.0 << "State Of Charge is 80.0%";
        QTest::newRow("current rounds") << "Current"
                                        << "current" << 3.456 << "Current is 3.5 A";
        QTest::newRow("voltage") << "Total Voltage"
                                 << "total_voltage" << 52.04 << "Total Voltage is 52.0 V";
        QTest::newRow("power") << "Power"
                               << "power" << -1234.56 << "Power is -1234.6 W";
        QTest::newRow("charging power") << "Charging Power"
                                        << "charging_power" << 1520.26 << "Charging Power is 1520.3 W";
        QTest::newRow("discharging power") << "Discharging Power"
                                           << "discharging_power" << 830.04 << "Discharging Power is 830.0 W";
        // The third decimal is rounded and not cut off: 3.6049 becomes 3.605.
        QTest::newRow("cell three decimals") << "Cell Voltage 7"
                                             << "cell_voltage_7" << 3.6049 << "Cell Voltage 7 is 3.605 V";
        QTest::newRow("delta") << "Delta Cell Voltage"
                               << "delta_cell_voltage" << 0.012 << "Delta Cell Voltage is 0.012 V";
        // Very large numbers change to exponent form instead of printing all their digits.
        QTest::newRow("huge") << "Power"
                              << "power" << 1e21 << "Power is 1e+21 W";
        QTest::newRow("weakest cell, whole mV")
            << "Weakest Cell Deviation"
            << "weakest_cell_deviation" << 18.4 << "Weakest Cell Deviation is 18 mV";
    }
    void bodies() {
        QFETCH(QString, sensorType);
        QFETCH(QString, key);
        QFETCH(double, value);
        const std::optional<sensors::SensorFigure> figure = sensors::sensorFigure(sensorType);
        // QVERIFY leaves the test when there is no figure, so the optional is not read empty
        // below.
        QVERIFY(figure);
        QCOMPARE(figure->key(), key);
        QTEST(notificationText::body(sensorType, *figure, value), "body");
    }

    // The day of a daily rule is the local calendar day. In each zone the first two evaluations
    // fall on one local day but on two days in UTC, the third on the next local day but on the
    // same UTC day as the second.
    void dailyRulesNotifyOncePerLocalDay_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QTime>("first");
        QTest::addColumn<QTime>("sameDay");
        QTest::addColumn<QTime>("nextDay");
        // The plain case: 23:40 and 23:50 on one day, then 00:05 on the next. The steps of ten and
        // fifteen minutes are both longer than the cooldown.
        QTest::newRow("UTC") << QByteArray("UTC") << QTime(23, 40) << QTime(23, 50) << QTime(0, 5);
        // At 5:30 ahead of UTC, 05:20 is 23:50 UTC of the day before and 05:40 is 00:10 UTC. Local
        // 00:05 on the next day is 18:35 UTC, still the UTC day of the second time.
        QTest::newRow("east of UTC") << QByteArray("Asia/Kolkata") << QTime(5, 20) << QTime(5, 40)
                                     << QTime(0, 5);
        // In December the zone is 5 hours behind: 18:50 is 23:50 UTC and 19:10 is 00:10 UTC of the
        // next day. Local 00:05 is then 05:05 UTC on that same UTC day.
        QTest::newRow("west of UTC") << QByteArray("America/New_York") << QTime(18, 50) << QTime(19, 10)
                                     << QTime(0, 5);
    }
    void dailyRulesNotifyOncePerLocalDay() {
        QFETCH(QByteArray, zone);
        QFETCH(QTime, first);
        QFETCH(QTime, sameDay);
        QFETCH(QTime, nextDay);
        // Set before the first local time is made. As an object on the stack it restores the old
        // zone even when a failed check returns early.
        const LocalZone local(zone);
        const QDate day(2026, 12, 15);
        // The zone is known and in force: local times are that zone's.
        QVERIFY(QTimeZone(zone).isValid());
        // The same wall clock time is converted once as local time and once with the zone named.
        // The two agree only if the process really runs in that zone.
        QCOMPARE(QDateTime(day, first).toUTC(), QDateTime(day, first, QTimeZone(zone)).toUTC());

        Evaluation e;
        // Replaces the fixture's noon before anything is evaluated.
        e.clock.set(QDateTime(day, first));
        e.storeRules("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20,"
                     "'recurrence':1,'note':'kept'}]");
        QVERIFY(e.check(25));
        QVERIFY(e.check(19));
        QCOMPARE(e.facility.shown.size(), 1);
        QVERIFY2(e.storedRules().contains(QStringLiteral("\"lastTriggeredDate\":\"2026-12-15\"")),
                 qPrintable(e.storedRules()));
        QVERIFY(e.storedRules().contains(QStringLiteral("\"note\":\"kept\""))); // written back as it was read
        e.clock.set(QDateTime(day, sameDay)); // past the cooldown, same local day
        // Back above 20, so the next check is a real crossing again and the silence can only come
        // from the daily recurrence.
        QVERIFY(e.check(25));
        QVERIFY(e.check(19));
        QCOMPARE(e.facility.shown.size(), 1);
        e.clock.set(QDateTime(day.addDays(1), nextDay)); // after local midnight
        QVERIFY(e.check(25));
        QVERIFY(e.check(19));
        // The stored date is yesterday's now, so the rule may fire again and the date moves on.
        QCOMPARE(e.facility.shown.size(), 2);
        QVERIFY2(e.storedRules().contains(QStringLiteral("\"lastTriggeredDate\":\"2026-12-16\"")),
                 qPrintable(e.storedRules()));
    }

    void aOnceRuleIsStoredInactive() {
        Evaluation e;
        e.storeRules("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20,"
                     "'recurrence':2}]");
        QVERIFY(e.check(25));
        QVERIFY(e.check(19));
        QCOMPARE(e.facility.shown.size(), 1);
        // A rule with recurrence 2 is used up by its first notification: it stays in the list,
        // switched off.
        QVERIFY(e.storedRules().contains(QStringLiteral("\"isActive\":false")));
        // The comma tells 20 from 20.0: writing the rule through NotificationRule would have given
        // 20.0, so the stored JSON is changed only where needed.
        QVERIFY(e.storedRules().contains(QStringLiteral("\"thresholdValue\":20,"))); // as it was read
        // Well past the cooldown, and 25 to 19 crosses again, so it is isActive that keeps the
        // rule silent.
        e.clock.advanceSecs(600);
        QVERIFY(e.check(25));
        QVERIFY(e.check(19));
        QCOMPARE(e.facility.shown.size(), 1);
    }

    void aFailingShowEndsTheEvaluation() {
        Evaluation e;
        // The three rules are handled in this order: the first is shown, the second is refused,
        // the third is not reached. Both outer rules are of the once kind, so each would change
        // the stored text if it were written.
        e.storeRules("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20,'recurrence':2},"
                     "{'batteryUniqueCode':'20231187','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20},"
                     "{'batteryUniqueCode':'20231188','stateTrigger':1,'sensorType':'State Of "
                     "Charge','thresholdValue':20,'recurrence':2}]");
        const QString before = e.storedRules();
        QVERIFY(e.check(25));
        // Requests are counted from 0, so the second one is refused. The error reaches the caller
        // unchanged.
        e.facility.failAt = 1;
        const Result<void> result = e.check(19);
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("refused by the recorder"));
        QCOMPARE(e.facility.shown.size(), 1); // the third rule was not read
        QCOMPARE(e.storedRules(), before);    // the first rule's bookkeeping was not written
        // The failed rule's cooldown was recorded: it stays silent; the third rule sees 19 now.
        e.facility.failAt = -1;
        e.clock.advanceSecs(60);
        // Succeeds again: a failed evaluation does not block later ones. 60 seconds are still
        // inside the cooldown, so the second battery has no title in the list even though its
        // value crosses once more.
        QVERIFY(e.check(25));
        QVERIFY(e.check(19));
        QCOMPARE(e.titles().count(QStringLiteral("Battery 20231187 Notification Alert")), 0);
    }

    // Each row must fail without showing anything, including those whose rule would otherwise fire
    // on the fall from 25 to 19.
    void unreadableInputEndsTheEvaluation_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not JSON") << QByteArray("[{");
        QTest::newRow("not a list") << QByteArray("{}");
        QTest::newRow("unreadable rule") << J("[{'batteryUniqueCode':10458}]");
        QTest::newRow("date not text")
            << J("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                 "Charge','thresholdValue':20,'recurrence':1,'lastTriggeredDate':20261215}]");
        // A hand-edited member nested 100,000 deep in a rule that would fire and be written back:
        // refused, never read, copied or written recursively (that overflowed the stack).
        QTest::newRow("nested too deep")
            << J("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of Charge',"
                 "'thresholdValue':20,'recurrence':2,'note':") +
                   QByteArray(100000, '[') + QByteArray(100000, ']') + "}]";
    }
    void unreadableInputEndsTheEvaluation() {
        QFETCH(QByteArray, stored);
        Evaluation e;
        e.store.prefs->setValue(prefKeys::notificationRules, QString::fromUtf8(stored));
        const Result<void> first = e.check(25);
        // A row may fail in either evaluation. If the first one fails, its result is carried over
        // and the second is not run.
        const Result<void> second = first ? e.check(19) : first;
        QVERIFY(!second);
        QVERIFY(e.facility.shown.isEmpty());
    }

    // With no list stored, the evaluation succeeds, asks nothing of the facility and does not
    // create the preference.
    void withoutRulesNothingHappens() {
        Evaluation e;
        QVERIFY(e.check(25));
        QVERIFY(e.check(10));
        QCOMPARE(e.facility.requests, 0);
        QVERIFY(!e.store.prefs->contains(prefKeys::notificationRules));
    }

    void initLogsTheFacilityInOneLine_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("desktop") << static_cast<int>(FacilityKind::desktopService)
                                 << "[NotificationService] init: desktop notifications through a recorder";
        QTest::newRow("tray") << static_cast<int>(FacilityKind::trayBalloon)
                              << "[NotificationService] init: tray messages (a recorder)";
        QTest::newRow("none")
            << static_cast<int>(FacilityKind::none)
            << "[NotificationService] init: no notification facility (a recorder); alerts cannot "
               "be shown";
    }
    void initLogsTheFacilityInOneLine() {
        QFETCH(int, kind);
        Evaluation e;
        // Set before init, which asks the facility for its kind.
        e.facility.kindToReport = static_cast<FacilityKind>(kind);
        // Started after the fixture is built, so only what init logs is captured; the comparison
        // then allows exactly one line.
        LogCapture log;
        QCoro::waitFor(e.service.init());
        QFETCH(QString, line);
        QCOMPARE(log.lines(), QStringList{line});
        QCOMPARE(e.service.facilityKind(), static_cast<FacilityKind>(kind));
    }

    void theTraySumsUpTheBank_data() {
        QTest::addColumn<QJsonArray>("configs");
        QTest::addColumn<QList<QJsonObject>>("figures");
        QTest::addColumn<QString>("tooltip");
        // The second battery has no batteryId, so the tooltip has to name it by its code.
        const QJsonArray two{JObject("{'uniqueCode':'A','batteryId':'House'}"),
                             JObject("{'uniqueCode':'B'}")};
        QTest::newRow("none configured")
            << QJsonArray() << QList<QJsonObject>() << "Zelvion-BMS Monitor\nNo batteries configured";
        // 18.4 is shown as a whole 18.
        QTest::newRow("lowest named by code")
            << two
            << QList<QJsonObject>{JObject("{'state_of_charge':55}"), JObject("{'state_of_charge':18.4}")}
            << "Zelvion-BMS Monitor\n2 of 2 batteries online · lowest charge 18% (B)";
        // An empty set of figures means offline: B is missing from the online count and takes no
        // part in the lowest charge.
        QTest::newRow("one without data")
            << two << QList<QJsonObject>{JObject("{'state_of_charge':55}"), QJsonObject()}
            << "Zelvion-BMS Monitor\n1 of 2 batteries online · lowest charge 55% (House)";
        // House is named with 0%, so its huge figure is not taken as a charge but counts as 0. B
        // still counts as online, since it has a figure, even without a charge.
        QTest::newRow("missing figure reads 0")
            << two << QList<QJsonObject>{JObject("{'state_of_charge':2147483647}"), JObject("{'current':1}")}
            << "Zelvion-BMS Monitor\n2 of 2 batteries online · lowest charge 0% (House)";
    }
    void theTraySumsUpTheBank() {
        QFETCH(QJsonArray, configs);
        QFETCH(QList<QJsonObject>, figures);
        // The range constructor turns each JSON object into a set of figures; entry by entry they
        // belong to the configs in the same order.
        QTEST(bankTooltip(summarizeBank({figures.begin(), figures.end()}, storedBatteryConfigs(configs))),
              "tooltip");
    }

    void aClickNamesTheBattery() {
        Evaluation e;
        QSignalSpy spy(&e.service, &NotificationService::notificationActivated);
        // The facility hands back the payload of the notification; the service takes ruleKey out
        // of it and passes on just that text.
        e.facility.click(QStringLiteral("{\"ruleKey\":\"20231187_state_of_charge_1\"}"));
        QCOMPARE(spy.size(), 1);
        const QString key = spy.at(0).at(0).toString();
        // The index is the battery's position in the configs, counted from 0: 20231187 is the
        // second entry.
        QCOMPARE(batteryIndexForRuleKey(key, storedBatteryConfigs(e.configs)), std::optional<int>(1));
        // 1045 is only the beginning of the code 10458. The whole code has to match, so no battery
        // is found.
        QCOMPARE(batteryIndexForRuleKey(QStringLiteral("1045_power_0"), storedBatteryConfigs(e.configs)),
                 std::nullopt);
        // Codes may contain an underscore, so both entries fit the start of 10_4_power_0. Taking
        // the first fit would give battery 10 at index 0; the right answer is 10_4 at index 1.
        const QJsonArray prefixed{JObject("{'uniqueCode':'10'}"), JObject("{'uniqueCode':'10_4'}")};
        QCOMPARE(batteryIndexForRuleKey(QStringLiteral("10_4_power_0"), storedBatteryConfigs(prefixed)),
                 std::optional<int>(1));
        // A payload that is not JSON is dropped without a signal, so the count stays at 1.
        e.facility.click(QStringLiteral("not json"));
        QCOMPARE(spy.size(), 1);
    }
};

// No window is needed; the recorder stands in for the desktop, so a QCoreApplication with its
// event loop is enough for the coroutines.
QTEST_GUILESS_MAIN(TestNotificationService)
#include "test_notification_service.moc"
