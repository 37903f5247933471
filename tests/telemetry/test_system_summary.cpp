/*
 * Checks how the figures of several batteries are combined into one SystemSummary, how a typed
 * grid voltage is read as a number, and how summary values are formatted. Most tests are tables: a
 * slot ending in _data fills named columns, and Qt Test then runs the slot of the same base name
 * once per row, which fetches those columns by name. The summary tests go through
 * storedBatteryConfigs first and pass its result to computeSystemSummary together with the
 * figures, the connection flags, the selected ids and the grid voltage text.
 */
#include "core/telemetry/system_summary.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <cmath>

// Lets a SystemSummary travel through a QTest column, which stores its values as QVariant. The
// macro has to stand at global scope, outside the telemetry namespace.
Q_DECLARE_METATYPE(telemetry::SystemSummary)

using namespace telemetry;

namespace {

QJsonObject battery(double voltage, double current, double power, double soc) {
    return {{"total_voltage", voltage}, {"current", current}, {"power", power}, {"state_of_charge", soc}};
}

// Each entry gets its id and a distinct uniqueCode. The order of ids matters, because the figures
// and flags passed beside them are matched by position.
QJsonArray configs(const QStringList& ids) {
    QJsonArray result;
    for (const QString& id : ids)
        result.append(QJsonObject{{"id", id}, {"uniqueCode", "code-" + id}});
    return result;
}

} // namespace

class TestSystemSummary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows pin one rule: digits and the decimal point are kept, everything else is dropped,
    // and what remains is converted. Text that leaves nothing convertible gives 0 instead of an
    // error.
    void gridVoltage_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("plain") << "230" << 230.0;
        QTest::newRow("with unit") << "230 V" << 230.0;
        QTest::newRow("minus sign dropped") << "-230" << 230.0;
        QTest::newRow("decimal") << "230.5V" << 230.5;
        QTest::newRow("spaces between digits") << "2 3 0" << 230.0;
        QTest::newRow("leading point") << ".5" << 0.5;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("no digits") << "volts" << 0.0;
        QTest::newRow("only a point") << "." << 0.0;
        QTest::newRow("two points") << "1.2.3" << 0.0;
        // Dropping the e joins the digits, so 1e3 reads as 13 and not as 1000.
        QTest::newRow("exponent letters dropped") << "1e3" << 13.0;
    }
    void gridVoltage() {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QCOMPARE(gridVoltageNumber(text), expected);
    }

    void overviewExample() {
        // Voltage is the mean, (53.1 + 52.9) / 2 = 53, while current and power are sums, 50 and
        // 2649. The grid current is 2649 / 230 = 11.517..., shown as 11.52. Neither battery
        // reports a capacity, so the state of charge is the plain mean of 60 and 80.
        const SystemSummary summary = computeSystemSummary(
            storedBatteryConfigs(configs({"a", "b"})),
            {battery(53.1, 20, 1062, 60), battery(52.9, 30, 1587, 80)}, {true, true}, {"a", "b"}, "230");
        QVERIFY(summary.hasData);
        QCOMPARE(summaryFormat(1, " V", summary.voltage), QString("53.0 V"));
        QCOMPARE(summaryFormat(2, " A", summary.current), QString("50.00 A"));
        QCOMPARE(summaryFormat(2, " W", summary.power), QString("2649.00 W"));
        // QVERIFY leaves the test on failure, so the optional is dereferenced below only when it
        // holds a value.
        QVERIFY(summary.gridCurrent);
        QCOMPARE(summaryFormat(2, " A", *summary.gridCurrent), QString("11.52 A"));
        QCOMPARE(summary.soc, 70.0);
    }

    void combination_data() {
        QTest::addColumn<QJsonArray>("configs");
        QTest::addColumn<QList<QJsonObject>>("data");
        QTest::addColumn<QList<bool>>("flags");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("grid");
        QTest::addColumn<SystemSummary>("expected");

        // Together these two give a mean voltage of 52, a current of 10 - 4 = 6, a power of 500 -
        // 216 = 284 and a mean state of charge of 50. The rows below reuse them.
        const QList<QJsonObject> two = {battery(50, 10, 500, 40), battery(54, -4, -216, 60)};
        QTest::newRow("no configurations") << QJsonArray() << QList<QJsonObject>() << QList<bool>()
                                           << QStringList{"a"} << "230" << SystemSummary{};
        // An empty selection combines nothing; it does not stand for all batteries.
        QTest::newRow("selection never stored") << configs({"a", "b"}) << two << QList<bool>{true, true}
                                                << QStringList() << "230" << SystemSummary{};
        // The ids are given in reverse order to show that the order of the selection has no
        // effect. The grid current is 284 / 100 = 2.84.
        QTest::newRow("both combined")
            << configs({"a", "b"}) << two << QList<bool>{true, true} << QStringList{"b", "a"} << "100"
            << SystemSummary{52, 6, 284, 2.84, 50, true};
        QTest::newRow("only selected ones")
            << configs({"a", "b"}) << two << QList<bool>{true, true} << QStringList{"b"} << "100"
            << SystemSummary{54, -4, -216, -2.16, 60, true};
        // Neither a difference in case nor a leading space is forgiven, so no battery matches and
        // the summary stays empty.
        QTest::newRow("ids compared exactly") << configs({"a", "b"}) << two << QList<bool>{true, true}
                                              << QStringList{"A", " b"} << "100" << SystemSummary{};
        QTest::newRow("not connected left out")
            << configs({"a", "b"}) << two << QList<bool>{true, false} << QStringList{"a", "b"} << "100"
            << SystemSummary{50, 10, 500, 5, 40, true};
        QTest::newRow("no figures yet left out")
            << configs({"a", "b"}) << QList<QJsonObject>{QJsonObject(), two[1]} << QList<bool>{true, true}
            << QStringList{"a", "b"} << "100" << SystemSummary{54, -4, -216, -2.16, 60, true};
        // Battery b is selected but has neither figures nor a flag at its position. It is left
        // out, and a alone makes the summary.
        QTest::newRow("short lists") << configs({"a", "b"}) << QList<QJsonObject>{two[0]} << QList<bool>{true}
                                     << QStringList{"a", "b"} << "100"
                                     << SystemSummary{50, 10, 500, 5, 40, true};
        QJsonArray withoutIds = configs({"a"});
        withoutIds.append(QJsonObject{{"uniqueCode", "x"}});
        withoutIds.append(QJsonObject{{"id", 5}});
        // The selection contains "5" and an empty string on purpose: a numeric id must not match
        // as text, and a missing id must not match as an empty one. Only a is combined.
        QTest::newRow("configurations without a text id skipped")
            << withoutIds << QList<QJsonObject>{two[0], two[1], two[1]} << QList<bool>{true, true, true}
            << QStringList{"a", "5", ""} << "100" << SystemSummary{50, 10, 500, 5, 40, true};
        // The mean voltage is 54, not 27, yet the battery reading 0 V still adds its current and
        // power and still counts in the state of charge, (40 + 60) / 2 = 50.
        QTest::newRow("zero voltage left out of the mean only")
            << configs({"a", "b"}) << QList<QJsonObject>{battery(0, 10, 500, 40), two[1]}
            << QList<bool>{true, true} << QStringList{"a", "b"} << "100"
            << SystemSummary{54, 6, 284, 2.84, 50, true};
        // A battery with a single figure still counts as data, and its missing figures are taken
        // as 0. The grid current is then a real 0, from 0 / 100, and not an absent value.
        QTest::newRow("no voltage at all")
            << configs({"a"}) << QList<QJsonObject>{{{"current", 3}}} << QList<bool>{true} << QStringList{"a"}
            << "100" << SystemSummary{0, 3, 0, 0, 0, true};
        // 120 is cut to 100 before averaging, giving (100 + 40) / 2 = 70. Averaging the raw values
        // would give 80.
        QTest::newRow("state of charge limited first")
            << configs({"a", "b"}) << QList<QJsonObject>{battery(50, 0, 0, 120), battery(50, 0, 0, 40)}
            << QList<bool>{true, true} << QStringList{"a", "b"} << ""
            << SystemSummary{50, 0, 0, std::nullopt, 70, true};
        QTest::newRow("negative state of charge")
            << configs({"a", "b"}) << QList<QJsonObject>{battery(50, 0, 0, -20), battery(50, 0, 0, 40)}
            << QList<bool>{true, true} << QStringList{"a", "b"} << ""
            << SystemSummary{50, 0, 0, std::nullopt, 20, true};
        QTest::newRow("grid voltage with unit")
            << configs({"a"}) << QList<QJsonObject>{two[0]} << QList<bool>{true} << QStringList{"a"}
            << "250 V" << SystemSummary{50, 10, 500, 2, 40, true};
        QTest::newRow("grid voltage with minus")
            << configs({"a"}) << QList<QJsonObject>{two[0]} << QList<bool>{true} << QStringList{"a"} << "-250"
            << SystemSummary{50, 10, 500, 2, 40, true};
        // Without a usable grid voltage there is nothing to divide by, so the grid current is
        // absent instead of 0, and the other figures are unaffected.
        QTest::newRow("no grid voltage")
            << configs({"a"}) << QList<QJsonObject>{two[0]} << QList<bool>{true} << QStringList{"a"} << ""
            << SystemSummary{50, 10, 500, std::nullopt, 40, true};
        QTest::newRow("grid voltage without digits")
            << configs({"a"}) << QList<QJsonObject>{two[0]} << QList<bool>{true} << QStringList{"a"} << "V"
            << SystemSummary{50, 10, 500, std::nullopt, 40, true};
        // The string "53" and the boolean true are not converted to numbers. Only the power
        // survives, giving 100 / 100 = 1 for the grid current.
        QTest::newRow("figures that are not numbers count as 0")
            << configs({"a"})
            << QList<QJsonObject>{{{"total_voltage", "53"}, {"current", true}, {"power", 100}}}
            << QList<bool>{true} << QStringList{"a"} << "100" << SystemSummary{0, 0, 100, 1, 0, true};
    }
    // A bank of batteries of different sizes: weighted by capacity when every combined battery
    // reports one, else the plain mean, and the label says which.
    void socByCapacity_data() {
        QTest::addColumn<QList<QJsonValue>>("capacities"); // undefined: not reported
        QTest::addColumn<QList<double>>("socs");
        QTest::addColumn<QList<bool>>("flags");
        QTest::addColumn<double>("soc");
        QTest::addColumn<QString>("basis");
        const QJsonValue none(QJsonValue::Undefined);
        // (40 * 280 + 90 * 100) / 380 is about 53.16, clearly apart from the plain mean of 65, so
        // the row shows which method was used.
        QTest::newRow("every capacity known")
            << QList<QJsonValue>{280, 100} << QList<double>{40, 90} << QList<bool>{true, true}
            << (40 * 280 + 90 * 100) / 380.0 << "by capacity";
        // One missing capacity switches the whole bank to the plain mean, (40 + 90) / 2 = 65.
        QTest::newRow("one capacity missing") << QList<QJsonValue>{280, none} << QList<double>{40, 90}
                                              << QList<bool>{true, true} << 65.0 << "average";
        QTest::newRow("zero capacity counts as missing") << QList<QJsonValue>{280, 0} << QList<double>{40, 90}
                                                         << QList<bool>{true, true} << 65.0 << "average";
        QTest::newRow("capacity as text is not a capacity")
            << QList<QJsonValue>{280, "100"} << QList<double>{40, 90} << QList<bool>{true, true} << 65.0
            << "average";
        QTest::newRow("one battery") << QList<QJsonValue>{50} << QList<double>{77} << QList<bool>{true}
                                     << 77.0 << "by capacity";
        // 120 becomes 100 first, so the result is (100 * 100 + 0 * 100) / 200 = 50; weighting the
        // raw value would give 60.
        QTest::newRow("values limited before weighting")
            << QList<QJsonValue>{100, 100} << QList<double>{120, 0} << QList<bool>{true, true} << 50.0
            << "by capacity";
        // The unconnected battery has no capacity, but it does not force the plain mean: (10 * 200
        // + 70 * 100) / 300 = 30.
        QTest::newRow("a battery left out does not count")
            << QList<QJsonValue>{200, none, 100} << QList<double>{10, 99, 70}
            << QList<bool>{true, false, true} << 30.0 << "by capacity";
        QTest::newRow("no battery combined")
            << QList<QJsonValue>{100} << QList<double>{50} << QList<bool>{false} << 0.0 << "";
    }

    void socByCapacity() {
        QFETCH(QList<QJsonValue>, capacities);
        QFETCH(QList<double>, socs);
        QFETCH(QList<bool>, flags);
        QFETCH(double, soc);
        QFETCH(QString, basis);
        QStringList ids;
        QList<telemetry::Figures> data;
        for (qsizetype i = 0; i < socs.size(); ++i) {
            // The index serves as the id, and the same list is used for the configurations and the
            // selection, so only the flags can leave a battery out.
            ids << QString::number(i);
            QJsonObject figures = battery(50, 1, 50, socs[i]);
            // An unreported capacity means the key is absent from the figures altogether.
            if (!capacities[i].isUndefined())
                figures.insert("total_battery_capacity_setting", capacities[i]);
            data << figures;
        }
        const SystemSummary summary =
            computeSystemSummary(storedBatteryConfigs(configs(ids)), data, flags, ids, "230");
        // The weighted result comes from a division, so it is compared within a small absolute
        // tolerance, which also works for the row expecting 0.
        QVERIFY2(std::abs(summary.soc - soc) < 1e-9, qPrintable(QString::number(summary.soc)));
        QCOMPARE(socBasisText(summary), basis);
        QCOMPARE(summary.socByCapacity, basis == "by capacity");
    }

    void combination() {
        QFETCH(QJsonArray, configs);
        QFETCH(QList<QJsonObject>, data);
        QFETCH(QList<bool>, flags);
        QFETCH(QStringList, ids);
        QFETCH(QString, grid);
        QFETCH(SystemSummary, expected);
        const SystemSummary actual =
            computeSystemSummary(storedBatteryConfigs(configs), {data.begin(), data.end()}, flags, ids, grid);
        // Fields are compared one at a time so that a failure names the field. The capacity flag
        // is not compared here; socByCapacity covers it.
        QCOMPARE(actual.hasData, expected.hasData);
        QCOMPARE(actual.voltage, expected.voltage);
        QCOMPARE(actual.current, expected.current);
        QCOMPARE(actual.power, expected.power);
        QCOMPARE(actual.gridCurrent, expected.gridCurrent);
        QCOMPARE(actual.soc, expected.soc);
    }

    void format_data() {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one decimal") << 1 << " V" << 53.0 << "53.0 V";
        QTest::newRow("whole number keeps its decimals") << 2 << " W" << 2649.0 << "2649.00 W";
        QTest::newRow("rounded") << 2 << " A" << 11.517391 << "11.52 A";
        // 0.125 is exact in binary, so this is a true tie; rounding half to even would give 0.12.
        QTest::newRow("tie rounds away from zero") << 2 << " A" << 0.125 << "0.13 A";
        QTest::newRow("discharging") << 2 << " A" << -11.517391 << "-11.52 A";
        QTest::newRow("no unit") << 0 << "" << 49.6 << "50";
        // A negative number of decimals acts like 0, so 49.6 becomes 50.
        QTest::newRow("negative decimals") << -1 << " %" << 49.6 << "50 %";
    }
    void format() {
        QFETCH(int, decimals);
        QFETCH(QString, unit);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(summaryFormat(decimals, unit, value), expected);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSystemSummary)
#include "test_system_summary.moc"
