// The stored rule record, its list and the two sensor tables.
#include "core/notifications/notification_rule.h"
#include "support/json_text.h"
#include "support/result_checks.h"

#include <QTest>
#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {
// J turns the single-quoted text of these tests into JSON. A typo in a literal makes nlohmann's
// parse throw, so it does not pass for a rule that fromJson refused.
ordered_json parse(const char* text) {
    return ordered_json::parse(J(text).toStdString());
}
} // namespace

// Stored text goes through fromJson and decodeNotificationRules, comes back through toJson and
// encodeNotificationRules, and the sensor tables are read directly. A slot ending in _data fills
// the rows for the slot of the same name, which then runs once per row.
class TestNotificationRule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsWithDefaults_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("ruleId"); // empty: absent
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("trigger");
        QTest::addColumn<QString>("sensor");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("recurrence");
        QTest::addColumn<bool>("active");
        struct Row {
            const char* name;
            const char* stored;
            const char* ruleId;
            const char* code;
            // 0 is the charge trigger; 1 is what an absent or unusable stateTrigger becomes.
            int trigger;
            const char* sensor;
            double threshold;
            const char* message;
            int recurrence;
            bool active;
        };
        // Number and flag members of a wrong type or out of range take their default instead of
        // failing the read. The types are strict: stateTrigger 0.0 is a real number, so it gives 1
        // and not 0, and ruleId '7' counts as absent. An integer is accepted for the threshold: 80
        // reads as 80.0.
        const Row rows[] = {
            {"empty object", "{}", "", "", 1, "state_of_charge", 0.0, "", 0, true},
            {"all members",
             "{'ruleId':7,'batteryUniqueCode':'10458','stateTrigger':0,'sensorType':'Current','"
             "thresholdValue':"
             "80,'customMessage':'hi','recurrence':2,'isActive':false}",
             "7", "10458", 0, "Current", 80.0, "hi", 2, false},
            {"trigger out of range", "{'stateTrigger':5}", "", "", 1, "state_of_charge", 0.0, "", 0, true},
            {"trigger as real", "{'stateTrigger':0.0}", "", "", 1, "state_of_charge", 0.0, "", 0, true},
            {"recurrence as text", "{'recurrence':'daily'}", "", "", 1, "state_of_charge", 0.0, "", 0, true},
            {"recurrence negative", "{'recurrence':-1}", "", "", 1, "state_of_charge", 0.0, "", 0, true},
            {"isActive as text", "{'isActive':'false'}", "", "", 1, "state_of_charge", 0.0, "", 0, true},
            {"threshold as text", "{'thresholdValue':'80'}", "", "", 1, "state_of_charge", 0.0, "", 0, true},
            {"ruleId as text", "{'ruleId':'7'}", "", "", 1, "state_of_charge", 0.0, "", 0, true},
            {"ruleId as real", "{'ruleId':7.5}", "", "", 1, "state_of_charge", 0.0, "", 0, true},
            {"nulls take defaults", "{'batteryUniqueCode':null,'sensorType':null,'customMessage':null}", "",
             "", 1, "state_of_charge", 0.0, "", 0, true},
            {"lastTriggeredDate ignored", "{'lastTriggeredDate':5,'recurrence':1}", "", "", 1,
             "state_of_charge", 0.0, "", 1, true},
        };
        // The values must follow the order and the exact types of the columns added above, since
        // QTest checks each one against its column. That is why the C strings are converted here.
        for (const Row& r : rows)
            QTest::newRow(r.name) << J(r.stored) << QString::fromUtf8(r.ruleId) << QString::fromUtf8(r.code)
                                  << r.trigger << QString::fromUtf8(r.sensor) << r.threshold
                                  << QString::fromUtf8(r.message) << r.recurrence << r.active;
    }
    void readsWithDefaults() {
        QFETCH(QByteArray, stored);
        const Result<NotificationRule> rule =
            NotificationRule::fromJson(ordered_json::parse(stored.toStdString()));
        QVERIFY_RESULT(rule);
        QFETCH(QString, ruleId);
        // Presence is compared first, so a ruleId that should be absent fails here even if its
        // value looks harmless, and the optional is read only when it is set.
        QCOMPARE(rule->ruleId.has_value(), !ruleId.isEmpty());
        if (rule->ruleId)
            QCOMPARE(QString::number(*rule->ruleId), ruleId);
        QTEST(rule->batteryUniqueCode, "code");
        // QTEST compares with the column of the current row and needs the same type on both sides,
        // so the enums are cast to int.
        QTEST(static_cast<int>(rule->stateTrigger), "trigger");
        QTEST(rule->sensorType, "sensor");
        QTEST(rule->thresholdValue, "threshold");
        QTEST(rule->customMessage, "message");
        QTEST(static_cast<int>(rule->recurrence), "recurrence");
        QTEST(rule->isActive, "active");
    }

    // Text members are stricter than the numbers and flags: another type there fails the whole
    // rule, while null still takes the default. An element that is not an object fails too.
    void typeErrorsFailTheRead_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("code as number") << J("{'batteryUniqueCode':10458}");
        QTest::newRow("sensor as list") << J("{'sensorType':['a']}");
        QTest::newRow("message as bool") << J("{'customMessage':true}");
        QTest::newRow("not an object") << J("[1,2]");
    }
    void typeErrorsFailTheRead() {
        QFETCH(QByteArray, stored);
        QVERIFY(!NotificationRule::fromJson(ordered_json::parse(stored.toStdString())));
    }

    // An element nested far deeper than any reader here accepts (a damaged or hand-edited file; the
    // rule evaluation reads the list without a depth limit) is refused with a short reason instead
    // of being walked recursively to the end of the stack.
    void deeplyNestedElementIsRefused_data() {
        // The nested lists are placed between these two pieces. With both empty they are the
        // element itself; otherwise they become the value of sensorType, as in {"sensorType":[[
        // ]]}.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("reasonStart");
        QTest::newRow("the element") << QByteArray() << QByteArray() << "a rule is not a JSON object: ";
        QTest::newRow("a text member")
            << QByteArray(R"({"sensorType":)") << QByteArray("}") << "sensorType is not a string: ";
    }
    void deeplyNestedElementIsRefused() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QString, reasonStart);
        // A depth of 3 gives before, then [[[]]], then after. nlohmann's parser keeps its own
        // stack instead of recursing, so even the deep text reaches fromJson, which is what is
        // tested.
        const auto read = [&](int depth) {
            const QByteArray text = before + QByteArray(depth, '[') + QByteArray(depth, ']') + after;
            return NotificationRule::fromJson(ordered_json::parse(text.constBegin(), text.constEnd()));
        };
        const Result<NotificationRule> deep = read(200'000);
        QVERIFY(!deep);
        QCOMPARE(deep.error(), reasonStart + QStringLiteral("a list nested deeper than 256 levels"));
        // Up to the limit the reason still quotes the value.
        const Result<NotificationRule> atTheLimit = read(256);
        // A list is still the wrong type at the limit, so the read fails either way; only the
        // reason differs. 256 levels are quoted in full, which pins the limit as inclusive.
        QVERIFY(!atTheLimit);
        QCOMPARE(atTheLimit.error(), reasonStart + QString(256, u'[') + QString(256, u']'));
    }

    void writesTheStoredForm() {
        NotificationRule rule;
        rule.batteryUniqueCode = QStringLiteral("10458");
        rule.stateTrigger = BatteryStateTrigger::charge;
        rule.sensorType = QStringLiteral("State Of Charge");
        rule.thresholdValue = 80;
        // The text is compared whole, so the order of the members counts as well. The unset ruleId
        // is left out, the other unset members are written with their defaults, and the threshold
        // given as 80 is written as 80.0 because the member is a double.
        QCOMPARE(QString::fromStdString(rule.toJson().dump()),
                 QString::fromUtf8(
                     J("{'batteryUniqueCode':'10458','stateTrigger':0,'sensorType':'State Of "
                       "Charge','thresholdValue':80.0,'customMessage':'','recurrence':0,'isActive':true}")));
        // Once set, the id is written as the first member, ahead of the battery code.
        rule.ruleId = 12;
        QVERIFY(QString::fromStdString(rule.toJson().dump()).startsWith(QStringLiteral("{\"ruleId\":12,")));
    }

    // The text id already reads as absent, so nothing of it is left for toJson to write. The
    // integer threshold 3 comes back as 3.0, as it passed through a double.
    void aRuleIdGivenAsTextIsLeftOutOnWrite() {
        const Result<NotificationRule> rule =
            NotificationRule::fromJson(parse("{'ruleId':'7','thresholdValue':3}"));
        QVERIFY(rule);
        const std::string text = rule->toJson().dump();
        QVERIFY(text.find("ruleId") == std::string::npos);
        QVERIFY(text.find("\"thresholdValue\":3.0") != std::string::npos);
    }

    // A decoded rule has no place for lastTriggeredDate, so decoding and encoding loses it. The
    // evaluation after a poll behaves differently: it writes a rule back with the members it does
    // not know.
    void theEditorsWriteDropsLastTriggeredDate() {
        const Result<QList<NotificationRule>> rules = decodeNotificationRules(
            QString::fromUtf8(J("[{'recurrence':1,'lastTriggeredDate':'2026-12-15'}]")));
        QVERIFY(rules);
        QVERIFY(!encodeNotificationRules(*rules).contains(QStringLiteral("lastTriggeredDate")));
    }

    // One bad rule fails the whole list: the empty object in the last row would be readable alone,
    // but the rule after it has a number as sensorType.
    void listDecodingFailures_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << QStringLiteral("[{");
        QTest::newRow("not a list") << QStringLiteral("{}");
        QTest::newRow("one unreadable rule") << QString::fromUtf8(J("[{},{'sensorType':3}]"));
    }
    void listDecodingFailures() {
        QFETCH(QString, stored);
        QVERIFY(!decodeNotificationRules(stored));
    }

    void sensorTables() {
        // charge, 24 cells, delta, max, min, voltage, current, 3 powers, then the weakest cell
        QCOMPARE(sensors::keys().size(), 34);
        QCOMPARE(sensors::keys().constFirst(), QStringLiteral("state_of_charge"));
        // With 34 keys counted from 0, index 32 is the last but one: power closes the group of
        // three powers and only the weakest cell follows.
        QCOMPARE(sensors::keys().at(32), QStringLiteral("power"));
        QCOMPARE(sensors::keys().constLast(), QStringLiteral("weakest_cell_deviation"));
        QCOMPARE(sensors::rangeHint(QStringLiteral("weakest_cell_deviation")),
                 QStringLiteral("Allowed sensor values: 0.0 – 500.0 (whole number only)"));
        // Cells have two key forms. The tables use cell_7_voltage, while the figures of a reply
        // use cell_voltage_7; the label Cell Voltage 7 connects them, as telemetryKeys shows.
        QCOMPARE(sensors::label(QStringLiteral("cell_7_voltage")), QStringLiteral("Cell Voltage 7"));
        // A key without a label is shown as it stands.
        QCOMPARE(sensors::displayText(QStringLiteral("temperature_mos")), QStringLiteral("temperature_mos"));
        QVERIFY(sensors::rule(QStringLiteral("temperature_mos"))); // a range without a label
        QVERIFY(!sensors::rule(QStringLiteral("current")));        // a label without a range
        // Counts the keys that have a range: five named ones and 24 cells make 29, so a single
        // missing range fails the comparison.
        int ranges = 0;
        for (const QString& key : {QStringLiteral("state_of_charge"), QStringLiteral("total_voltage"),
                                   QStringLiteral("cycle_capacity"), QStringLiteral("temperature_env"),
                                   QStringLiteral("temperature_mos")})
            ranges += sensors::rule(key) ? 1 : 0;
        for (int n = 1; n <= 24; ++n)
            ranges += sensors::rule(QStringLiteral("cell_%1_voltage").arg(n)) ? 1 : 0;
        QCOMPARE(ranges, 29);
        QVERIFY(sensors::rule(QStringLiteral("weakest_cell_deviation")));
        // Cell keys end at 24; a higher number is not matched by its pattern alone.
        QVERIFY(!sensors::rule(QStringLiteral("cell_25_voltage")));
    }

    void rangeHints_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("hint");
        // A sensor without a range gives an empty hint. A plain literal streamed into a row is
        // stored as a QString, which is what both columns hold.
        QTest::newRow("current: none") << "current"
                                       << "";
        QTest::newRow("total voltage") << "total_voltage"
                                       << "Allowed sensor values: 0.0 – 60.0 (2 decimals)";
        // One allowed decimal is worded in the singular, against 2 decimals above. The bounds
        // themselves are printed with one decimal in each row, even where only whole numbers are
        // allowed.
        QTest::newRow("cell: singular") << "cell_3_voltage"
                                        << "Allowed sensor values: 0.0 – 4.0 (1 decimal)";
        QTest::newRow("charge: whole") << "state_of_charge"
                                       << "Allowed sensor values: 0.0 – 100.0 (whole number only)";
    }
    void rangeHints() {
        QFETCH(QString, key);
        QTEST(sensors::rangeHint(key), "hint");
    }

    // A rule stores the label of its sensor, and sensorFigure turns that label into the key under
    // which a reply carries the figure. The match is exact.
    void telemetryKeys_data() {
        QTest::addColumn<QString>("sensorType");
        QTest::addColumn<QString>("key"); // empty: not evaluated
        QTest::newRow("charge") << "State Of Charge"
                                << "state_of_charge";
        QTest::newRow("voltage") << "Total Voltage"
                                 << "total_voltage";
        QTest::newRow("current") << "Current"
                                 << "current";
        QTest::newRow("power") << "Power"
                               << "power";
        QTest::newRow("cell 7") << "Cell Voltage 7"
                                << "cell_voltage_7";
        QTest::newRow("cell 24") << "Cell Voltage 24"
                                 << "cell_voltage_24";
        QTest::newRow("delta") << "Delta Cell Voltage"
                               << "delta_cell_voltage";
        QTest::newRow("charging power") << "Charging Power"
                                        << "charging_power";
        QTest::newRow("discharging power") << "Discharging Power"
                                           << "discharging_power";
        // The key itself is not a label, so a rule that stores it is not evaluated, although the
        // reply has a figure of that name.
        QTest::newRow("key form") << "state_of_charge"
                                  << "";
        QTest::newRow("max cell") << "Max Voltage Cell"
                                  << "";
        QTest::newRow("case differs") << "state of charge"
                                      << "";
    }
    void telemetryKeys() {
        QFETCH(QString, sensorType);
        QFETCH(QString, key);
        const std::optional<sensors::SensorFigure> figure = sensors::sensorFigure(sensorType);
        // An empty key in the row stands for no figure at all, so both cases fit one comparison.
        QCOMPARE(figure ? figure->key() : QString(), key);
    }
};

// Nothing here opens a window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestNotificationRule)
#include "test_notification_rule.moc"
