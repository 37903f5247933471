#include "core/telemetry/estimators.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace telemetry;

namespace {

QJsonObject figures(const char* json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject())
        qFatal("Bad figures in the test table: %s", qPrintable(error.errorString()));
    return document.object();
}

} // namespace

class TestEstimators : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dashboard_data() {
        QTest::addColumn<QJsonObject>("figures");
        QTest::addColumn<QString>("expected");
        // capacity = total_battery_capacity_setting, remaining = capacity_remaining
        QTest::newRow("charging 20 A, 7 h")
            << figures(
                   R"({"total_battery_capacity_setting":280,"capacity_remaining":140,"total_voltage":53,"power":1060})")
            << "CHARGING:\n~7H 0M to 100%";
        QTest::newRow("discharging 10 A, 3 h")
            << figures(
                   R"({"total_battery_capacity_setting":100,"capacity_remaining":50,"total_voltage":50,"power":-500})")
            << "DISCHARGING:\n~3H 0M to 20%";
        QTest::newRow("discharging 8 A, 3 h 45 min")
            << figures(
                   R"({"total_battery_capacity_setting":100,"capacity_remaining":50,"total_voltage":50,"power":-400})")
            << "DISCHARGING:\n~3H 45M to 20%";
        const char* idle =
            R"({"total_battery_capacity_setting":100,"capacity_remaining":%1,"total_voltage":50,
                               "power":0,"charging_power":0,"discharging_power":0,"current":0})";
        QTest::newRow("idle, 99.5 %")
            << figures(QString::fromLatin1(idle).arg(99.5).toLatin1()) << "Fully Charged";
        QTest::newRow("idle, 50 %") << figures(QString::fromLatin1(idle).arg(50).toLatin1()) << "Idle";
        QTest::newRow("idle, 15 %") << figures(QString::fromLatin1(idle).arg(15).toLatin1())
                                    << "Idle (Below 20%)";
        QTest::newRow("idle, 20 % is below")
            << figures(QString::fromLatin1(idle).arg(20).toLatin1()) << "Idle (Below 20%)";
        QTest::newRow("idle, empty") << figures(QString::fromLatin1(idle).arg(0).toLatin1()) << "Empty";
        QTest::newRow("3 W at 50 V is idle")
            << figures(
                   R"({"total_battery_capacity_setting":100,"capacity_remaining":50,"total_voltage":50,"power":3})")
            << "Idle";
        QTest::newRow("10 W into a full battery")
            << figures(
                   R"({"total_battery_capacity_setting":100,"capacity_remaining":100,"total_voltage":50,"power":10})")
            << "N/A";
        QTest::newRow("small power, discharging_power used")
            << figures(R"({"total_battery_capacity_setting":100,"capacity_remaining":80,"total_voltage":50,
                           "power":0.05,"discharging_power":300})")
            << "DISCHARGING:\n~10H 0M to 20%";
        QTest::newRow("charging_power before discharging_power")
            << figures(R"({"total_battery_capacity_setting":280,"capacity_remaining":140,"total_voltage":53,
                           "charging_power":1060,"discharging_power":300})")
            << "CHARGING:\n~7H 0M to 100%";
        QTest::newRow("current times voltage")
            << figures(
                   R"({"total_battery_capacity_setting":280,"capacity_remaining":140,"total_voltage":53,"current":20})")
            << "CHARGING:\n~7H 0M to 100%";
        QTest::newRow("reported power wins over current")
            << figures(R"({"total_battery_capacity_setting":100,"capacity_remaining":50,"total_voltage":50,
                           "power":-500,"current":20,"charging_power":1000})")
            << "DISCHARGING:\n~3H 0M to 20%";
        QTest::newRow("discharging below reserve")
            << figures(
                   R"({"total_battery_capacity_setting":100,"capacity_remaining":15,"total_voltage":50,"power":-500})")
            << "DISCHARGING:\nBelow 20%";
        QTest::newRow("discharging empty")
            << figures(
                   R"({"total_battery_capacity_setting":100,"capacity_remaining":0,"total_voltage":50,"power":-500})")
            << "Empty";
        QTest::newRow("minutes rounded down")
            << figures(
                   R"({"total_battery_capacity_setting":100,"capacity_remaining":50,"total_voltage":50,"power":700})")
            << "CHARGING:\n~3H 34M to 100%";
        QTest::newRow("capacity 0")
            << figures(
                   R"({"total_battery_capacity_setting":0,"capacity_remaining":0,"total_voltage":50,"power":-500})")
            << "N/A";
        QTest::newRow("voltage 0")
            << figures(
                   R"({"total_battery_capacity_setting":100,"capacity_remaining":0,"total_voltage":0,"power":1000})")
            << "N/A";
        QTest::newRow("negative voltage")
            << figures(
                   R"({"total_battery_capacity_setting":100,"capacity_remaining":50,"total_voltage":-50})")
            << "N/A";
        QTest::newRow("no figures") << QJsonObject() << "N/A";
        QTest::newRow("texts count as 0")
            << figures(
                   R"({"total_battery_capacity_setting":"100","capacity_remaining":50,"total_voltage":50})")
            << "N/A";
        QTest::newRow("null counts as 0")
            << figures(
                   R"({"total_battery_capacity_setting":100,"capacity_remaining":null,"total_voltage":50})")
            << "Empty";
    }
    void dashboard() {
        QFETCH(QJsonObject, figures);
        QFETCH(QString, expected);
        QCOMPARE(cardEstimate(figures), expected);
    }

    void detail_data() {
        QTest::addColumn<QJsonObject>("figures");
        QTest::addColumn<QString>("expected");
        QTest::newRow("charging_power 1060 at 53 V")
            << figures(R"({"charging_power":1060,"total_voltage":53,"total_battery_capacity_setting":280,
                           "capacity_remaining":140})")
            << "CHARGING:\n7H 0M to 100%";
        QTest::newRow("derived from current and voltage")
            << figures(R"({"charging_power":0,"discharging_power":0,"power":0,"current":2,"total_voltage":50,
                           "total_battery_capacity_setting":100,"capacity_remaining":50})")
            << "CHARGING:\n25H 0M to 100%";
        QTest::newRow("derived from power by the sign of current")
            << figures(R"({"power":-500,"current":-10,"total_voltage":50,"total_battery_capacity_setting":100,
                           "capacity_remaining":50})")
            << "DISCHARGING:\n3H 0M to 20%";
        QTest::newRow("power magnitude while charging")
            << figures(R"({"power":-1060,"current":20,"total_voltage":53,"total_battery_capacity_setting":280,
                           "capacity_remaining":140})")
            << "CHARGING:\n7H 0M to 100%";
        QTest::newRow("discharging_power 400")
            << figures(R"({"discharging_power":400,"total_voltage":50,"total_battery_capacity_setting":100,
                           "capacity_remaining":50})")
            << "DISCHARGING:\n3H 45M to 20%";
        QTest::newRow("below reserve and discharging")
            << figures(
                   R"({"discharging_power":200,"current":-4,"total_voltage":50,"total_battery_capacity_setting":100,
                           "capacity_remaining":15})")
            << "DISCHARGING:\nBelow 20% & Discharging";
        QTest::newRow("below reserve and idle")
            << figures(R"({"discharging_power":200,"current":-0.05,"total_voltage":50,
                           "total_battery_capacity_setting":100,"capacity_remaining":15})")
            << "DISCHARGING:\nBelow 20% & Idle";
        const char* idle =
            R"({"total_voltage":50,"total_battery_capacity_setting":100,"capacity_remaining":%1,
                               "power":0,"current":0,"charging_power":0,"discharging_power":0})";
        QTest::newRow("not used, 50 %")
            << figures(QString::fromLatin1(idle).arg(50).toLatin1()) << "NOT using the battery";
        QTest::newRow("stopped, 10 %")
            << figures(QString::fromLatin1(idle).arg(10).toLatin1()) << "stopped (Below 20%)";
        QTest::newRow("stopped, 20 %")
            << figures(QString::fromLatin1(idle).arg(20).toLatin1()) << "stopped (Below 20%)";
        QTest::newRow("empty") << figures(QString::fromLatin1(idle).arg(0).toLatin1())
                               << "No Estimation Available";
        QTest::newRow("1 W at 50 V")
            << figures(R"({"charging_power":1,"total_voltage":50,"total_battery_capacity_setting":100,
                           "capacity_remaining":50})")
            << "No Estimation Available";
        QTest::newRow("current into a full battery")
            << figures(
                   R"({"current":2,"total_voltage":50,"total_battery_capacity_setting":100,"capacity_remaining":100})")
            << "No Estimation Available";
        QTest::newRow("capacity 0")
            << figures(R"({"charging_power":1060,"total_voltage":53,"total_battery_capacity_setting":0})")
            << "No Estimation Available";
        QTest::newRow("voltage 0")
            << figures(R"({"charging_power":1060,"total_voltage":0,"total_battery_capacity_setting":280})")
            << "No Estimation Available";
        QTest::newRow("no figures") << QJsonObject() << "No Estimation Available";
    }
    void detail() {
        QFETCH(QJsonObject, figures);
        QFETCH(QString, expected);
        QCOMPARE(detailEstimate(figures), expected);
    }
};

QTEST_GUILESS_MAIN(TestEstimators)
#include "test_estimators.moc"
