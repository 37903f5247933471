// The automation screen's state: the rule form with its validation, editing, the rule cards, and
// deleting rules, also on the cloud server (the simulator).
#include "core/app/preference_keys.h"
#include "core/notifications/notification_automation_state.h"
#include "core/notifications/notification_service.h"
#include "core/notifications/rule_deletion.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/recording_facility.h"
#include "support/recording_prompts.h"
#include "support/sim_world.h"

#include <QCoro/QCoroTask>
#include <QTest>

namespace {

// Sets only the code, the name and the saved flag; the other fields keep BatteryConfig's defaults.
// moduleBattery builds on this one.
BatteryConfig battery(const QString& code, const QString& name, bool isSaved = true) {
    BatteryConfig c;
    c.uniqueCode = code;
    c.batteryId = name;
    c.isSaved = isSaved;
    return c;
}

// A battery reached through its own module instead of the cloud. The card and sensor list tests
// use it because such a module does not report single cell voltages.
BatteryConfig moduleBattery(const QString& code, const QString& name) {
    BatteryConfig c = battery(code, name);
    c.connectionMethod = ConnectionMethod::customDNS;
    c.dnsUrl = QStringLiteral("bank.example.net:8080");
    c.dnsSaved = true;
    return c;
}

// The simulator, the real evaluation over a recording facility, and the screen's state.
struct Screen {
    SimWorld world;
    // Not owned: world holds the facility after the constructor has moved it there, so this
    // pointer is valid as long as world keeps it.
    RecordingFacility* facility = nullptr;
    RecordingPrompts prompts;
    // Declared last so that it is destroyed first, while the world's services and the prompts it
    // was built with still exist.
    std::unique_ptr<NotificationAutomationState> state;

    explicit Screen(FacilityKind kind = FacilityKind::desktopService) {
        auto recording = std::make_unique<RecordingFacility>();
        recording->kindToReport = kind;
        facility = recording.get();
        world.rules.reset();
        world.facility = std::move(recording);
    }
    // Batteries and rules are written to the preferences first, then the notification service is
    // initialised, and only then is the state built and loaded. A test that calls start()
    // therefore begins with a screen that already shows the stored data. Returns false, with state
    // still null, when the simulator does not start.
    bool start(const QList<BatteryConfig>& batteries, const char* rules = nullptr) {
        if (!world.start())
            return false;
        world.storeBatteries(batteries);
        // Null leaves the preference unset, as for a user without any rule; this differs from
        // storing an empty list. J lets the tests write JSON with single quotes.
        if (rules)
            world.prefs().setValue(prefKeys::notificationRules, QString::fromUtf8(J(rules)));
        QCoro::waitFor(world.env->notifications().init());
        state = std::make_unique<NotificationAutomationState>(world.services(), prompts);
        state->load();
        return true;
    }
    // The raw stored text, so that tests can also see fields and field order that decoding would
    // hide.
    QString stored() { return world.prefs().value(prefKeys::notificationRules); }
    QStringList messages() const {
        QStringList texts;
        for (const auto& m : prompts.messages)
            texts << m.text;
        return texts;
    }
};

// Only the first two are offered, so index 0 is 10458 and index 1 is 20231187. The second has no
// name, which makes its card fall back to the code; the third checks that unsaved batteries are
// left out.
const QList<BatteryConfig> kBank{battery(QStringLiteral("10458"), QStringLiteral("Bank 1")),
                                 battery(QStringLiteral("20231187"), QString()),
                                 battery(QStringLiteral("20231188"), QStringLiteral("Unsaved"), false)};

} // namespace

// Each test builds its own Screen with its own simulator and preferences, so the tests share no
// state and can run alone or in any order.
class TestAutomationState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadsSavedBatteriesAndSelectsTheFirst() {
        Screen s;
        QVERIFY(s.start(kBank));
        QCOMPARE(s.state->availableBatteries().size(), 2); // the unsaved one is not offered
        QCOMPARE(s.state->selectedBatteryIndex(), std::optional<int>(0));
        QCOMPARE(s.state->selectedSensor(), QStringLiteral("state_of_charge"));
        QCOMPARE(s.state->valueFieldLabel(), QStringLiteral("Sensor value for State Of Charge"));
    }

    // Each row names the preference to break and the beginning of the log line that load() must
    // then write.
    void unreadableListsAreLogged_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("line");
        QTest::newRow("batteries") << "battery_configs"
                                   << "Error decoding battery_configs: ";
        QTest::newRow("rules") << "notification_rules"
                               << "Error decoding notification_rules: ";
    }
    // The screen first loads two batteries and one rule from readable text. An empty list after
    // the second load therefore shows that load() dropped the old content instead of keeping it.
    void unreadableListsAreLogged() {
        QFETCH(QString, key);
        Screen s;
        QVERIFY(s.start(kBank, "[{'batteryUniqueCode':'10458'}]"));
        // The key is built from the row's text with an empty default. The value is JSON cut off
        // after its first two characters, so it cannot be parsed.
        s.world.prefs().setValue(PrefKey<QString>{key, {}}, QStringLiteral("[{"));
        // Captured only from here on, so the count of one covers the second load() and nothing
        // that start() logged.
        LogCapture log;
        s.state->load();
        QFETCH(QString, line);
        QCOMPARE(log.startingWith(line).size(), 1);
        QVERIFY(key == QLatin1String("battery_configs") ? s.state->availableBatteries().isEmpty()
                                                        : s.state->savedRules().isEmpty());
    }

    // The field drops the letters and the space but does not judge the rest: "2a0,5 V." becomes
    // "20,5.", comma and trailing point included. Whether the text is a number is decided later,
    // in saveRule().
    void theValueFieldKeepsDigitsPointsAndCommas() {
        Screen s;
        QVERIFY(s.start(kBank));
        s.state->setValueText(QStringLiteral("2a0,5 V."));
        QCOMPARE(s.state->valueText(), QStringLiteral("20,5."));
    }

    // A sensor without a fixed range, such as current, gives an empty hint; total_voltage gives
    // its limits and the number of decimals.
    void rangeHintFollowsTheSensor_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("hint");
        QTest::newRow("current") << "current"
                                 << "";
        QTest::newRow("voltage") << "total_voltage"
                                 << "Allowed sensor values: 0.0 – 60.0 (2 decimals)";
    }
    void rangeHintFollowsTheSensor() {
        QFETCH(QString, key);
        Screen s;
        QVERIFY(s.start(kBank));
        s.state->selectSensor(key);
        QTEST(s.state->rangeHint(), "hint");
    }

    // Each row is one refused save with the two error texts it must give; an empty text means that
    // field has no error.
    void saveValidates_data() {
        QTest::addColumn<bool>("withBattery");
        QTest::addColumn<QString>("sensor");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("batteryError");
        QTest::addColumn<QString>("valueError");
        QTest::newRow("no battery") << false << "state_of_charge"
                                    << "20"
                                    << "Choose the battery this rule watches."
                                    << "";
        QTest::newRow("no value") << true << "state_of_charge"
                                  << ""
                                  << ""
                                  << "Enter the value for State Of Charge.";
        // Two points pass the field's filter, which looks at single characters, so the number
        // check in saveRule() has to catch them.
        QTest::newRow("two points") << true << "current"
                                    << "1.2.3"
                                    << ""
                                    << "\"1.2.3\" is not a number; write it like 20 or 3.65.";
        QTest::newRow("above the range") << true << "state_of_charge"
                                         << "101"
                                         << ""
                                         << "State Of Charge takes values from 0.0 to 100.0.";
        // The comma is read as a decimal point: "4,2" is 4.2, which is above the limit of 4.0.
        // Reading it as 42 or as no number would give a wrong or different error.
        QTest::newRow("cell above 4 V") << true << "cell_7_voltage"
                                        << "4,2"
                                        << ""
                                        << "Cell Voltage 7 takes values from 0.0 to 4.0.";
        // Both fields are checked in one save, so the user sees both errors at once instead of the
        // second after mending the first.
        QTest::newRow("both missing") << false << "current"
                                      << ""
                                      << "Choose the battery this rule watches."
                                      << "Enter the value for Current.";
    }
    // An empty battery list stands for "no battery", since with saved batteries load() selects the
    // first by itself. A refused save must leave everything as it was: nothing stored, no message
    // shown, and the typed text still in the field.
    void saveValidates() {
        QFETCH(bool, withBattery);
        QFETCH(QString, sensor);
        QFETCH(QString, value);
        Screen s;
        QVERIFY(s.start(withBattery ? kBank : QList<BatteryConfig>{}));
        s.state->selectSensor(sensor);
        s.state->setValueText(value);
        QVERIFY(!s.state->saveRule());
        QTEST(s.state->batteryError(), "batteryError");
        QTEST(s.state->valueError(), "valueError");
        QVERIFY(s.stored().isEmpty());
        QVERIFY(s.prompts.messages.isEmpty());
        QCOMPARE(s.state->valueText(), value); // the form keeps what was typed
    }

    // Follows one rule from the form to the stored text and on to its card. The form works with
    // sensor keys, while the stored rule carries the label: cell_7_voltage is written as "Cell
    // Voltage 7". The comma in "3,6" becomes 3.6 and the spaces around the message are trimmed.
    void saveStoresTheLabelFormAndResetsTheForm() {
        Screen s;
        QVERIFY(s.start(kBank));
        s.state->selectBattery(1);
        s.state->selectTrigger(BatteryStateTrigger::charge);
        s.state->selectSensor(QStringLiteral("cell_7_voltage"));
        s.state->setValueText(QStringLiteral("3,6"));
        s.state->selectRecurrence(NotificationRecurrence::once);
        s.state->setMessageText(QStringLiteral("  Balance the pack  "));
        QVERIFY(s.state->saveRule());
        // Compares the whole text, so field names, their order and the enum numbers are fixed
        // here: 0 is charge and 2 is once. A new rule is active and has no ruleId.
        QCOMPARE(s.stored(),
                 QString::fromUtf8(J("[{'batteryUniqueCode':'20231187','stateTrigger':0,'sensorType':"
                                     "'Cell Voltage 7','thresholdValue':3.6,'customMessage':'Balance the "
                                     "pack','recurrence':2,'isActive':true}]")));
        QCOMPARE(s.messages(), QStringList{QStringLiteral("Rule saved.")});
        // After the save the form is back at its defaults, ready for another rule, except for the
        // battery.
        QCOMPARE(s.state->selectedSensor(), QStringLiteral("state_of_charge"));
        QCOMPARE(s.state->selectedTrigger(), BatteryStateTrigger::discharge);
        QCOMPARE(s.state->selectedRecurrence(), NotificationRecurrence::always);
        QVERIFY(s.state->valueText().isEmpty());
        QCOMPARE(s.state->selectedBatteryIndex(), std::optional<int>(1)); // the battery stays
        // The saved rule is already among the cards without another load(). Battery 1 has no name,
        // so the title shows its code.
        QCOMPARE(s.state->cardTitle(0), QStringLiteral("Charging • 20231187"));
        QCOMPARE(s.state->cardSensorLine(0), QStringLiteral("Cell Voltage 7: 3.6"));
        QCOMPARE(s.state->cardRecurrenceLine(0), QStringLiteral("Recurrence: Once"));
        QVERIFY(s.state->cardWarning(0).isEmpty());
    }

    // The first rule carries everything an edit could lose: a server id, a switched off state and
    // a last trigger date. Only the value is changed, from 80 to 75, and all the rest has to come
    // through the save, as does the second rule behind it.
    void updateReplacesTheEditedRule() {
        Screen s;
        QVERIFY(s.start(kBank,
                        "[{'ruleId':5,'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                        "Charge','thresholdValue':80,'customMessage':'m','recurrence':1,'isActive':false,"
                        "'lastTriggeredDate':'2026-12-15'},{'batteryUniqueCode':'20231187'}]"));
        // editRule() fills the form from the stored rule: the label "State Of Charge" is turned
        // back into its key, and the number 80 is shown as "80.0".
        s.state->editRule(0);
        QCOMPARE(s.state->editingIndex(), std::optional<int>(0));
        QCOMPARE(s.state->valueText(), QStringLiteral("80.0"));
        QCOMPARE(s.state->selectedSensor(), QStringLiteral("state_of_charge"));
        QCOMPARE(s.state->selectedRecurrence(), NotificationRecurrence::daily);
        QCOMPARE(s.state->messageText(), QStringLiteral("m"));
        s.state->setValueText(QStringLiteral("75"));
        QVERIFY(s.state->saveRule());
        const Result<QList<NotificationRule>> rules = decodeNotificationRules(s.stored());
        QVERIFY(rules);
        QCOMPARE(rules->size(), 2);
        QCOMPARE(rules->at(0).thresholdValue, 75.0);
        QCOMPARE(rules->at(0).ruleId, std::optional<qint64>(5)); // the server's copy keeps its id
        // Saving an edit does not switch a rule on again; one that was off stays off.
        QCOMPARE(rules->at(0).isActive, false);
        QCOMPARE(rules->at(1).batteryUniqueCode, QStringLiteral("20231187"));
        // What the evaluation wrote stays: the daily rule's date (it fired today already).
        QVERIFY(s.stored().contains(QStringLiteral("\"lastTriggeredDate\":\"2026-12-15\"")));
        // The save also ends the editing, so the next save adds a rule instead of replacing this
        // one.
        QVERIFY(!s.state->editingIndex());
    }

    // Cancelling is resetForm(), the same reset to defaults that a save leaves behind. The rule
    // differs from the defaults in trigger, sensor and value, so each of these resets can be seen.
    void cancelEditingKeepsTheBattery() {
        Screen s;
        QVERIFY(s.start(kBank, "[{'batteryUniqueCode':'20231187','stateTrigger':0,'sensorType':'Current',"
                               "'thresholdValue':12.5,'recurrence':2}]"));
        // The battery is found by the rule's code: 20231187 is at index 1 of the offered
        // batteries, while the rule itself is at index 0.
        s.state->editRule(0);
        QCOMPARE(s.state->selectedBatteryIndex(), std::optional<int>(1));
        QCOMPARE(s.state->selectedSensor(), QStringLiteral("current"));
        s.state->resetForm();
        QVERIFY(!s.state->editingIndex());
        QCOMPARE(s.state->selectedBatteryIndex(), std::optional<int>(1));
        QCOMPARE(s.state->selectedTrigger(), BatteryStateTrigger::discharge);
        QCOMPARE(s.state->selectedSensor(), QStringLiteral("state_of_charge"));
        QVERIFY(s.state->valueText().isEmpty());
    }

    void cardsNameTheBatteryAndWhyARuleCannotNotify() {
        Screen s;
        QList<BatteryConfig> bank = kBank;
        bank << moduleBattery(QStringLiteral("M1"), QStringLiteral("Shed"));
        // One rule for each outcome, in card order: sensor stored as key, unknown battery, sensor
        // the app does not watch, sensor the module does not report, and a rule that can notify.
        // Fields left out take defaults, so the first card shows 0.0 and the second says
        // Discharging.
        QVERIFY(s.start(bank, "[{'batteryUniqueCode':'10458','sensorType':'state_of_charge'},"
                              "{'batteryUniqueCode':'99','sensorType':'Current'},"
                              "{'batteryUniqueCode':'10458','sensorType':'Max Voltage Cell'},"
                              "{'batteryUniqueCode':'M1','sensorType':'Cell Voltage 3'},"
                              "{'batteryUniqueCode':'M1','sensorType':'Power','thresholdValue':1500}]"));
        QCOMPARE(s.state->cardSensorLine(0),
                 QStringLiteral("State Of Charge: 0.0")); // the key form shown by label
        QCOMPARE(s.state->cardWarning(0),
                 QStringLiteral("⚠ Never notifies: stored in an older form. Edit and save it "
                                "again to watch State Of Charge."));
        QCOMPARE(s.state->cardTitle(1), QStringLiteral("Discharging • Unknown Battery"));
        QCOMPARE(s.state->cardWarning(1),
                 QStringLiteral("⚠ Never notifies: its battery is not among the saved batteries."));
        QCOMPARE(
            s.state->cardWarning(2),
            QStringLiteral("⚠ Never notifies: Max Voltage Cell is not among the figures the app watches."));
        QCOMPARE(s.state->cardWarning(3),
                 QStringLiteral("⚠ Never notifies: this battery's module does not report Cell Voltage 3."));
        // Power on the module battery gets no warning, so the warning on card 3 comes from the
        // cell voltage and not from the kind of battery.
        QVERIFY(s.state->cardWarning(4).isEmpty());
        QCOMPARE(s.state->cardSensorLine(4), QStringLiteral("Power: 1500.0"));
    }

    // The options depend on the selected battery. Sensors that cannot be used stay in the list,
    // disabled and with the reason in their text, instead of disappearing.
    void theSensorListMarksWhatABatteryCannotDeliver() {
        Screen s;
        QVERIFY(s.start({battery(QStringLiteral("10458"), QStringLiteral("Cloud")),
                         moduleBattery(QStringLiteral("M1"), QStringLiteral("Shed"))}));
        // Asks the state for the list at each call, so the same lambda sees the new options after
        // selectBattery(1). It returns a copy, which stays valid once the list is gone. An unknown
        // key gives a default SensorOption.
        const auto find = [&s](const QString& key) {
            for (const SensorOption& o : s.state->sensorOptions())
                if (o.key == key)
                    return o;
            return SensorOption{};
        };
        QCOMPARE(s.state->sensorOptions().size(), 34);
        QVERIFY(find(QStringLiteral("cell_3_voltage")).enabled);
        // Disabled even for the cloud battery: the app does not watch this sensor for any rule,
        // which is a different reason from the module's below.
        QVERIFY(!find(QStringLiteral("max_voltage_cell")).enabled);
        QCOMPARE(find(QStringLiteral("max_voltage_cell")).text,
                 QStringLiteral("Max Voltage Cell (not watched)"));
        s.state->selectBattery(1);
        QVERIFY(!find(QStringLiteral("cell_3_voltage")).enabled);
        QCOMPARE(find(QStringLiteral("cell_3_voltage")).text,
                 QStringLiteral("Cell Voltage 3 (not reported by this battery's module)"));
        // The weakest cell comes from the history, whatever the module reports.
        for (const char* key :
             {"state_of_charge", "total_voltage", "current", "power", "weakest_cell_deviation"})
            QVERIFY(find(QString::fromLatin1(key)).enabled);
    }

    // The stored rule has few fields and no isActive. Comparing the whole text shows that the
    // switch adds this one field and does not fill in the others, such as a threshold, with
    // defaults.
    void switchingARuleStoresIt() {
        Screen s;
        QVERIFY(s.start(kBank,
                        "[{'batteryUniqueCode':'10458','recurrence':1,'lastTriggeredDate':'2026-12-15'}]"));
        s.state->setRuleActive(0, false);
        // Only the switch changes: the daily rule's last trigger date stays, or it could fire
        // twice in one day.
        QCOMPARE(s.stored(), QString::fromUtf8(J("[{'batteryUniqueCode':'10458','recurrence':1,"
                                                 "'lastTriggeredDate':'2026-12-15','isActive':false}]")));
    }

    // The screen is open while a rule fires and the evaluation stores its bookkeeping (a once
    // rule switched off, a daily rule's date). Whatever the user then does on the screen keeps
    // it, so the rule does not fire again at the next crossing.
    void screenEditsKeepTheEvaluationsBookkeeping_data() {
        // Two recurrences times four edits give eight rows. In the rules, 1 is daily and 2 is
        // once.
        QTest::addColumn<int>("recurrence");
        QTest::addColumn<QString>("edit");
        for (int recurrence : {1, 2}) {
            const char* name = recurrence == 1 ? "daily" : "once";
            for (const char* edit :
                 {"switch the other rule", "add a rule", "edit the other rule", "edit the fired rule's note"})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(edit))))
                    << recurrence << QString::fromLatin1(edit);
        }
    }
    void screenEditsKeepTheEvaluationsBookkeeping() {
        QFETCH(int, recurrence);
        QFETCH(QString, edit);
        Screen s;
        // The first rule fires when 10458 falls through 20. The second waits for 20231187 to rise
        // to 80, which the figures below never reach, so every notification counted here comes
        // from the first.
        QVERIFY(s.start(
            kBank, QStringLiteral("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                                  "Charge','thresholdValue':20.0,'recurrence':%1},"
                                  "{'batteryUniqueCode':'20231187','stateTrigger':0,'sensorType':'State "
                                  "Of Charge','thresholdValue':80.0,'recurrence':0}]")
                       .arg(recurrence)
                       .toUtf8()
                       .constData()));
        // The evaluation is handed the batteries held in the globals, so the stored ones have to
        // be read into them first.
        s.world.env->globals().loadBatteryConfigs();
        // Noon, so the cooldown below never crosses midnight.
        s.world.clock->set(QDateTime(s.world.clock->now().toLocalTime().date(), QTime(12, 0)));
        NotificationService& rules = s.world.env->notifications();
        const auto evaluate = [&](double soc) {
            // One set of figures for each of the three stored batteries, all with the same state
            // of charge.
            const QList<telemetry::Figures> figures(3, QJsonObject{{"state_of_charge", soc}});
            return QCoro::waitFor(rules.checkRules(figures, s.world.env->globals().batteryConfigs));
        };
        // 25 and then 19 takes the value through 20 from above, which is the crossing a discharge
        // rule needs.
        QVERIFY(evaluate(25));
        QVERIFY(evaluate(19));
        QCOMPARE(s.facility->shown.size(), 1);
        // Seen without calling load() again. The daily rule stays active after firing, so it has
        // nothing to show here.
        if (recurrence == 2)
            QVERIFY(!s.state->savedRules().at(0).isActive); // the card follows the evaluation

        if (edit == "switch the other rule") {
            s.state->setRuleActive(1, false);
        } else if (edit == "add a rule") {
            // A discharge rule at 30 for battery 1. The last value was 19 and the next are 25 and
            // 18, all below 30, so the new rule crosses nothing and the count at the end still
            // speaks for the fired rule alone.
            s.state->selectBattery(1);
            s.state->setValueText("30");
            QVERIFY(s.state->saveRule());
        } else if (edit == "edit the other rule") {
            s.state->editRule(1);
            s.state->setValueText("85");
            QVERIFY(s.state->saveRule());
        } else {
            // The hardest case: the user saves the very rule that the evaluation has just changed.
            // The message is the user's, while the switch or the date has to remain the
            // evaluation's.
            s.state->editRule(0);
            s.state->setMessageText("the shed");
            QVERIFY(s.state->saveRule());
        }
        const QString stored = s.stored();
        const QString today = s.world.clock->now().toLocalTime().date().toString(Qt::ISODate);
        if (recurrence == 2)
            QVERIFY2(stored.contains("\"isActive\":false"), qPrintable(stored));
        else
            QVERIFY2(stored.contains("\"lastTriggeredDate\":\"" + today + "\""), qPrintable(stored));

        // The next crossing, past the cooldown and on the same day, raises nothing.
        s.world.clock->advanceSecs(301);
        QVERIFY(evaluate(25));
        QVERIFY(evaluate(18));
        QCOMPARE(s.facility->shown.size(), 1);
    }

    // The other order: the user saves while an evaluation is showing a notification. The
    // evaluation's write-back keeps the user's edit and adds its own bookkeeping to it.
    void anEvaluationKeepsAnEditMadeWhileItShows() {
        Screen s;
        QVERIFY(s.start(kBank,
                        "[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of Charge',"
                        "'thresholdValue':20.0,'recurrence':2},"
                        "{'batteryUniqueCode':'20231187','stateTrigger':0,'sensorType':'State Of Charge',"
                        "'thresholdValue':80.0,'recurrence':0}]"));
        s.world.env->globals().loadBatteryConfigs();
        NotificationService& rules = s.world.env->notifications();
        // A copy that lives until the end of the test, so it outlasts the evaluation that is
        // suspended below.
        const QList<StoredBatteryConfig> configs = s.world.env->globals().batteryConfigs;
        // The starting value above 20 is evaluated to its end before shows are held, so that the
        // next evaluation is the one that crosses.
        QVERIFY(QCoro::waitFor(
            rules.checkRules(QList<telemetry::Figures>(3, QJsonObject{{"state_of_charge", 25}}), configs)));
        s.facility->holdShows = true;
        // Kept as a task and not waited for: it runs until its show request is held, and the test
        // goes on meanwhile. Waiting here would never return, as release() comes later.
        QCoro::Task<Result<void>> evaluation =
            rules.checkRules(QList<telemetry::Figures>(3, QJsonObject{{"state_of_charge", 19}}), configs);
        QTRY_COMPARE(s.facility->held, 1); // the evaluation waits on its show request
        // Two separate writes, a switch and a new rule, both stored while the evaluation is still
        // suspended.
        s.state->setRuleActive(1, false);
        s.state->selectBattery(1);
        s.state->setValueText("30");
        QVERIFY(s.state->saveRule());
        // The evaluation now resumes and writes its result over a list that has changed since it
        // began. Writing back its own earlier list would lose both edits.
        s.facility->release();
        QVERIFY(QCoro::waitFor(std::move(evaluation)));
        const Result<QList<NotificationRule>> stored = decodeNotificationRules(s.stored());
        QVERIFY(stored);
        QCOMPARE(stored->size(), 3);
        QVERIFY(!stored->at(0).isActive);             // the once rule fired: the evaluation's bookkeeping
        QVERIFY(!stored->at(1).isActive);             // the user's switch
        QCOMPARE(stored->at(2).thresholdValue, 30.0); // the user's new rule
    }

    // In each row the rule to delete comes first and an unrelated rule follows. The ruleId decides
    // whether the server is asked, and the fault decides how it answers.
    void deleting_data() {
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<int>("fault"); // -1: none, else a FaultKind on the deletion
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("serverDeleted");
        QTest::addColumn<bool>("failureLogged");
        QTest::newRow("no ruleId: no request")
            << J("[{'batteryUniqueCode':'10458'},{'batteryUniqueCode':'1'}]") << -1 << 0 << false << false;
        QTest::newRow("server deletes")
            << J("[{'ruleId':42,'batteryUniqueCode':'10458'},{'batteryUniqueCode':'1'}]") << -1 << 1 << true
            << false;
        // The failing rows still expect exactly one request: a failed deletion is logged and not
        // tried again.
        QTest::newRow("server fails")
            << J("[{'ruleId':42,'batteryUniqueCode':'10458'},{'batteryUniqueCode':'1'}]")
            << static_cast<int>(zsim::FaultKind::status) << 1 << false << true;
        QTest::newRow("server not JSON")
            << J("[{'ruleId':42,'batteryUniqueCode':'10458'},{'batteryUniqueCode':'1'}]")
            << static_cast<int>(zsim::FaultKind::notJson) << 1 << false << true;
        QTest::newRow("connection dropped")
            << J("[{'ruleId':42,'batteryUniqueCode':'10458'},{'batteryUniqueCode':'1'}]")
            << static_cast<int>(zsim::FaultKind::drop) << 1 << false << true;
    }
    // The rule is removed on this device in every row, whatever the server does, and the user gets
    // the same message. A server failure shows only in the log.
    void deleting() {
        QFETCH(QByteArray, rules);
        QFETCH(int, fault);
        Screen s;
        QVERIFY(s.start(kBank, rules.constData()));
        if (fault >= 0)
            s.world.sim->addFault({zsim::Endpoint::deleteRule, static_cast<zsim::FaultKind>(fault)});
        // Index 1 becomes index 0 once the rule before it is gone. Without that shift, the next
        // save would aim at a position that no longer exists.
        s.state->editRule(1); // editing the rule after the deleted one
        LogCapture log;
        QCoro::waitFor(s.state->deleteRule(0));
        // Cast because QTEST needs the same type as the int column, while size() returns a wider
        // one.
        QTEST(static_cast<int>(
                  s.world.sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/api/delete_rule.php"))
                      .size()),
              "requests");
        QTEST(s.world.sim->deletedRuleIds().contains(42), "serverDeleted");
        QTEST(log.contains(QStringLiteral("❌ Failed to delete rule from server")), "failureLogged");
        // Checked in each row, since the failing ones are where request details could end up in
        // the log.
        QVERIFY(!log.anyContains(s.world.sim->token()));
        QCOMPARE(s.state->savedRules().size(), 1);
        QCOMPARE(s.state->savedRules().at(0).batteryUniqueCode, QStringLiteral("1"));
        QCOMPARE(s.state->editingIndex(), std::optional<int>(0)); // still the same rule
        QCOMPARE(s.messages(), QStringList{QStringLiteral("Rule deleted.")});
        QCOMPARE(decodeNotificationRules(s.stored())->size(), 1);
    }

    // Calls the deletion request directly, without the screen, to tell two failures apart: an
    // answer that does not confirm the deletion, and no answer at all. Both return false, but only
    // the second logs an error.
    void theServerAnswerMustSaySuccess() {
        Screen s;
        QVERIFY(s.start(kBank));
        s.world.deployment().serverToken = QStringLiteral("wrong-token-1");
        LogCapture log;
        // A refused token answers 403 with a JSON object without success: false, nothing logged.
        QVERIFY(!QCoro::waitFor(sendDeleteRuleToServer(s.world.env->http(), s.world.deployment(), 7)));
        QVERIFY(log.startingWith(QStringLiteral("[Rule Delete Error]")).isEmpty());
        QVERIFY(!log.anyContains(QStringLiteral("wrong-token-1")));
        // A local port where no server is expected, so the connection itself fails. The capture
        // still covers the first call too, so one line in total belongs to this call.
        s.world.deployment().cloudUrl = QStringLiteral("http://127.0.0.1:1");
        QVERIFY(!QCoro::waitFor(sendDeleteRuleToServer(s.world.env->http(), s.world.deployment(), 7)));
        QCOMPARE(log.startingWith(QStringLiteral("[Rule Delete Error] ")).size(), 1);
    }

    // The rows give only the beginning of each text. The kinds are stored as int and cast back in
    // the test.
    void theBannerTellsWhereAlertsAppear_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("start");
        QTest::newRow("desktop")
            << static_cast<int>(FacilityKind::desktopService)
            << "🔔 Alerts appear as desktop notifications while Zelvion-BMS Monitor runs.";
        QTest::newRow("tray") << static_cast<int>(FacilityKind::trayBalloon)
                              << "🔔 No desktop notification service";
        QTest::newRow("none") << static_cast<int>(FacilityKind::none) << "⚠️ No alerts will appear";
    }
    void theBannerTellsWhereAlertsAppear() {
        QFETCH(int, kind);
        // The kind goes through the constructor because the facility has to report it before
        // start() initialises the service and builds the state.
        Screen s(static_cast<FacilityKind>(kind));
        QVERIFY(s.start(kBank));
        QFETCH(QString, start);
        QVERIFY2(s.state->bannerText().startsWith(start), qPrintable(s.state->bannerText()));
    }
};

// The state needs no widgets, so a main without a GUI application is enough and the test runs
// without a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestAutomationState)
#include "test_automation_state.moc"
