/*
 * Checks the texts that cardEstimate() and detailEstimate() give for a battery's figures: the time
 * to full, the time to the 20% reserve, or a word for the state. Both tests are tables of JSON
 * figures and the exact text expected, built by small helpers and passed to one estimator per row.
 * No clock, network or shared state is involved, so the rows are independent of each other.
 */
#include "core/telemetry/estimators.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <span>

using namespace telemetry;

namespace {

// Aborts the program on text that is not a JSON object. Otherwise a typing error in a row would
// become an empty object, which gives "N/A" and could pass unnoticed.
QJsonObject figures(const char* json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject())
        qFatal("Bad figures in the test table: %s", qPrintable(error.errorString()));
    return document.object();
}

// A battery of `capacity` Ah (total_battery_capacity_setting) with `remaining` Ah left
// (capacity_remaining) at `voltage` V (total_voltage), and the other figures in `json`.
QJsonObject battery(double capacity, double remaining, double voltage, const char* json = "{}") {
    // The three named figures are inserted last and replace members of the same name in the JSON
    // text. Rows that need such a figure to be absent, a text or null therefore call figures()
    // directly.
    QJsonObject result = figures(json);
    result.insert("total_battery_capacity_setting", capacity);
    result.insert("capacity_remaining", remaining);
    result.insert("total_voltage", voltage);
    return result;
}

// A battery of 100 Ah at 50 V with `remaining` Ah left, neither charging nor discharging.
QJsonObject idle(double remaining) {
    // With 100 Ah in all, the remaining Ah are also the percentage: idle(99.5) is a battery at
    // 99.5 %.
    return battery(100, remaining, 50, R"({"power":0,"current":0,"charging_power":0,"discharging_power":0})");
}

// The expected text is compared in full, including its line break.
struct EstimateRow {
    const char* name;
    QJsonObject figures;
    QString expected;
};

// Both tables use the same two columns, whose names must match the QFETCH names in the tests. The
// span accepts a table of any length.
void addEstimateRows(std::span<const EstimateRow> rows) {
    QTest::addColumn<QJsonObject>("figures");
    QTest::addColumn<QString>("expected");
    for (const EstimateRow& row : rows)
        QTest::newRow(row.name) << row.figures << row.expected;
}

} // namespace

class TestEstimators : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dashboard_data() {
        // Time is energy divided by power. Charging counts the missing Ah: (280 - 140) x 53 V =
        // 7420 Wh, at 1060 W 7 h. Discharging counts only down to the 20% reserve: (50 - 20) x 50
        // V = 1500 Wh, at 500 W 3 h. For cut minutes, 2500 Wh at 1140 W is 2.193 h, shown as 2H
        // 11M. Very small flows count as idle: 3 W at 50 V is 0.06 A.
        const EstimateRow rows[] = {
            {"charging 20 A, 7 h", battery(280, 140, 53, R"({"power":1060})"), "CHARGING:\n~7H 0M to 100%"},
            {"discharging 10 A, 3 h", battery(100, 50, 50, R"({"power":-500})"),
             "DISCHARGING:\n~3H 0M to 20%"},
            {"discharging 8 A, 3 h 45 min", battery(100, 50, 50, R"({"power":-400})"),
             "DISCHARGING:\n~3H 45M to 20%"},
            {"idle, 99.5 %", idle(99.5), "Fully Charged"},
            {"idle, 50 %", idle(50), "Idle"},
            {"idle, 15 %", idle(15), "Idle (Below 20%)"},
            {"idle, 20 % is below", idle(20), "Idle (Below 20%)"},
            {"idle, empty", idle(0), "Empty"},
            {"3 W at 50 V is idle", battery(100, 50, 50, R"({"power":3})"), "Idle"},
            {"10 W into a full battery", battery(100, 100, 50, R"({"power":10})"), "N/A"},
            {"small power, discharging_power used",
             battery(100, 80, 50, R"({"power":0.05,"discharging_power":300})"),
             "DISCHARGING:\n~10H 0M to 20%"},
            {"charging_power before discharging_power",
             battery(280, 140, 53, R"({"charging_power":1060,"discharging_power":300})"),
             "CHARGING:\n~7H 0M to 100%"},
            {"current times voltage", battery(280, 140, 53, R"({"current":20})"),
             "CHARGING:\n~7H 0M to 100%"},
            {"reported power wins over current",
             battery(100, 50, 50, R"({"power":-500,"current":20,"charging_power":1000})"),
             "DISCHARGING:\n~3H 0M to 20%"},
            {"discharging below reserve", battery(100, 15, 50, R"({"power":-500})"),
             "DISCHARGING:\nBelow 20%"},
            {"discharging empty", battery(100, 0, 50, R"({"power":-500})"), "Empty"},
            {"minutes rounded down", battery(100, 50, 50, R"({"power":700})"), "CHARGING:\n~3H 34M to 100%"},
            // Minutes are cut, never rounded: 11.58 min is 11, and 59.99 min is not "60M".
            {"minutes cut, fraction above half", battery(100, 50, 50, R"({"power":1140})"),
             "CHARGING:\n~2H 11M to 100%"},
            {"just under three hours", battery(100, 50, 50, R"({"power":833.4})"),
             "CHARGING:\n~2H 59M to 100%"},
            {"discharging, minutes cut", battery(100, 50, 50, R"({"power":-684})"),
             "DISCHARGING:\n~2H 11M to 20%"},
            {"discharging, just under an hour", battery(100, 50, 50, R"({"power":-1500.15})"),
             "DISCHARGING:\n~0H 59M to 20%"},
            {"capacity 0", battery(0, 0, 50, R"({"power":-500})"), "N/A"},
            {"voltage 0", battery(100, 0, 0, R"({"power":1000})"), "N/A"},
            {"negative voltage", battery(100, 50, -50), "N/A"},
            {"no figures", QJsonObject(), "N/A"},
            {"texts count as 0",
             figures(
                 R"({"total_battery_capacity_setting":"100","capacity_remaining":50,"total_voltage":50})"),
             "N/A"},
            {"null counts as 0",
             figures(
                 R"({"total_battery_capacity_setting":100,"capacity_remaining":null,"total_voltage":50})"),
             "Empty"},
        };
        addEstimateRows(rows);
    }
    void dashboard() {
        // From here on this local variable hides the helper function of the same name.
        QFETCH(QJsonObject, figures);
        QFETCH(QString, expected);
        QCOMPARE(cardEstimate(figures), expected);
    }

    void detail_data() {
        // The same arithmetic as for the card, but without the "~" and with other words for the
        // idle states. Here charging_power and discharging_power lead, and current and voltage
        // fill in: 2 A into 50 missing Ah gives 25 h. If both power and current are given, the
        // sign of the current sets the direction, so -1060 W at 20 A is charging. Below the
        // reserve the current decides the wording: -4 A is "Discharging", -0.05 A is "Idle".
        const EstimateRow rows[] = {
            {"charging_power 1060 at 53 V", battery(280, 140, 53, R"({"charging_power":1060})"),
             "CHARGING:\n7H 0M to 100%"},
            {"derived from current and voltage",
             battery(100, 50, 50, R"({"charging_power":0,"discharging_power":0,"power":0,"current":2})"),
             "CHARGING:\n25H 0M to 100%"},
            {"derived from power by the sign of current",
             battery(100, 50, 50, R"({"power":-500,"current":-10})"), "DISCHARGING:\n3H 0M to 20%"},
            {"power magnitude while charging", battery(280, 140, 53, R"({"power":-1060,"current":20})"),
             "CHARGING:\n7H 0M to 100%"},
            {"discharging_power 400", battery(100, 50, 50, R"({"discharging_power":400})"),
             "DISCHARGING:\n3H 45M to 20%"},
            {"charging, minutes cut", battery(100, 50, 50, R"({"charging_power":1140})"),
             "CHARGING:\n2H 11M to 100%"},
            {"charging, just under three hours", battery(100, 50, 50, R"({"charging_power":833.4})"),
             "CHARGING:\n2H 59M to 100%"},
            {"discharging, just under an hour", battery(100, 50, 50, R"({"discharging_power":1500.15})"),
             "DISCHARGING:\n0H 59M to 20%"},
            {"below reserve and discharging",
             battery(100, 15, 50, R"({"discharging_power":200,"current":-4})"),
             "DISCHARGING:\nBelow 20% & Discharging"},
            {"below reserve and idle", battery(100, 15, 50, R"({"discharging_power":200,"current":-0.05})"),
             "DISCHARGING:\nBelow 20% & Idle"},
            {"not used, 50 %", idle(50), "NOT using the battery"},
            {"stopped, 10 %", idle(10), "stopped (Below 20%)"},
            {"stopped, 20 %", idle(20), "stopped (Below 20%)"},
            {"empty", idle(0), "No Estimation Available"},
            {"1 W at 50 V", battery(100, 50, 50, R"({"charging_power":1})"), "No Estimation Available"},
            {"current into a full battery", battery(100, 100, 50, R"({"current":2})"),
             "No Estimation Available"},
            {"capacity 0",
             figures(R"({"charging_power":1060,"total_voltage":53,"total_battery_capacity_setting":0})"),
             "No Estimation Available"},
            {"voltage 0",
             figures(R"({"charging_power":1060,"total_voltage":0,"total_battery_capacity_setting":280})"),
             "No Estimation Available"},
            {"no figures", QJsonObject(), "No Estimation Available"},
        };
        addEstimateRows(rows);
    }
    void detail() {
        QFETCH(QJsonObject, figures);
        QFETCH(QString, expected);
        // The page has its own estimator, so a change to the card's rules has to be checked
        // against this table separately.
        QCOMPARE(detailEstimate(figures), expected);
    }
};

// The estimators need no window, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestEstimators)
#include "test_estimators.moc"
