/*
 * Checks how a stored battery configuration and its latest figures become the title, status dot,
 * rows and gauge value of a dashboard card. The functions for number text, title, dot status and
 * grid label are tested alone, and buildCardContent is tested as the place where their results
 * come together. A method ending in _data fills a table, and Qt Test then runs the method of the
 * same name once per row, which fetches the columns by name. The figures are built in memory by
 * the helpers and the present time is passed in as a constant, so no window, device or clock is
 * involved.
 */
#include "core/dashboard/card_format.h"
#include "support/text_rows.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace dashboard;

namespace {

// A fixed present, handed over wherever an age is worked out, so that a limit such as one hour can
// be tested to the millisecond. It is in UTC, so the results do not depend on the time zone of the
// machine.
const QDateTime kNow = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

// A complete set of figures in which just the power varies. A power of 460 at 230 V gives a grid
// current of exactly 2 A, which keeps the expected rows easy to check.
QJsonObject liveFigures(double power) {
    return {{"state_of_charge", 55}, {"total_voltage", 53.2}, {"current", 12.5}, {"power", power}};
}

// Undefined leaves the batteryId key out, while Null stores the key with a null value. The title
// tests need these two cases apart.
QJsonObject configObject(const QJsonValue& batteryId) {
    QJsonObject result{{"id", "0b6a"}, {"uniqueCode", "12345"}};
    if (!batteryId.isUndefined())
        result.insert("batteryId", batteryId);
    return result;
}

StoredBatteryConfig config(const QJsonValue& batteryId) {
    return StoredBatteryConfig(configObject(batteryId));
}

// Joins each row into a text such as "Power=460W", so that one list comparison covers labels,
// values, their order and the number of rows.
QStringList rowTexts(const BatteryCardContent& content) {
    QStringList texts;
    for (const CardRow& row : content.rows)
        texts << row.label + '=' + row.value;
    return texts;
}

} // namespace

class TestCardFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The value is rounded to the given decimals first and loses them afterwards if they are all
    // zeros. So 12.999 becomes 13.00 and then 13, and 459 / 230 = 1.9957 becomes 2.00 and then 2A,
    // while 2.5 becomes 2.50 and keeps its zero. Negative decimals count as 0, and the unit
    // follows without a space.
    void formatNumber_data() {
        struct Row {
            const char* name;
            double value;
            int decimals;
            QString unit;
            QString expected;
        };
        const Row rows[] = {
            {"two decimals", 53.2, 2, "V", "53.20V"},
            {"whole number", 53.0, 2, "V", "53V"},
            {"13.00 drops its decimals", 13.0, 2, "", "13"},
            {"rounds up to a whole number", 12.999, 2, "", "13"},
            {"negative", -665.0, 2, "W", "-665W"},
            {"negative with decimals", -12.345, 2, "A", "-12.35A"},
            {"a trailing zero stays", 2.5, 2, "A", "2.50A"},
            {"zero decimals", 229.6, 0, "", "230"},
            {"negative decimals count as 0", 229.6, -3, "V", "230V"},
            {"one decimal, zero", 7.0, 1, "%", "7%"},
            {"zero", 0.0, 2, "W", "0W"},
            {"grid 459 W at 230 V", 459.0 / 230, 2, "A", "2A"},
            {"grid 465 W at 230 V", 465.0 / 230, 2, "A", "2.02A"},
        };
        // The columns must be added in the order in which the rows are streamed below, under the
        // names that formatNumber fetches. A mismatch shows up when the test runs, not when it is
        // compiled.
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("expected");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.value << row.decimals << row.unit << row.expected;
    }
    void formatNumber() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, unit);
        QFETCH(QString, expected);
        QCOMPARE(formatValue(value, decimals, unit), expected);
        // A number wrapped in a JSON value must give the same text as the plain double.
        QCOMPARE(formatValue(QJsonValue(value), decimals, unit), expected);
    }

    // Anything that is not a JSON number keeps its own text. The unit V that formatNonNumber
    // passes must not be appended, not even to the text "53.2". Null gives an empty text and an
    // array its compact JSON.
    void formatNonNumber_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dashes stay") << QJsonValue("--") << "--";
        QTest::newRow("text without unit") << QJsonValue("N/A") << "N/A";
        QTest::newRow("numeric text is not a number") << QJsonValue("53.2") << "53.2";
        QTest::newRow("boolean") << QJsonValue(true) << "true";
        QTest::newRow("null") << QJsonValue() << "";
        QTest::newRow("array") << QJsonValue(QJsonArray{1, 2}) << "[1,2]";
    }
    void formatNonNumber() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        QCOMPARE(formatValue(value, 2, "V"), expected);
    }

    // 2147483647 stands for a missing figure and becomes 0, whether it was written as an integer
    // or as a double. The match is exact and for numbers only: 2147483646, -1 and a text with the
    // same digits pass through unchanged.
    void sanitizedFigures() {
        const QJsonObject figures{{"power", 2147483647},
                                  {"current", 2147483647.0},
                                  {"total_voltage", -1},
                                  {"capacity_remaining", 2147483646},
                                  {"firmware_version", "2147483647"},
                                  {"state_of_charge", 55}};
        const QJsonObject expected{{"power", 0},
                                   {"current", 0},
                                   {"total_voltage", -1},
                                   {"capacity_remaining", 2147483646},
                                   {"firmware_version", "2147483647"},
                                   {"state_of_charge", 55}};
        QCOMPARE(sanitizedCardFigures(figures), expected);
    }

    // The position counts from 0 and the title from 1, so position 4 gives "Battery 5". An absent,
    // empty, null or non-text name falls back to that numbered title. The column holds a
    // QJsonValue, not an object, so that the last row can pass a configuration that is no object
    // at all.
    void title_data() {
        QTest::addColumn<QJsonValue>("config");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << QJsonValue(configObject("Garage")) << 0 << "Garage";
        QTest::newRow("no name, second card")
            << QJsonValue(configObject(QJsonValue::Undefined)) << 1 << "Battery 2";
        QTest::newRow("empty name") << QJsonValue(configObject("")) << 0 << "Battery 1";
        QTest::newRow("null name") << QJsonValue(configObject(QJsonValue::Null)) << 4 << "Battery 5";
        QTest::newRow("name not a text") << QJsonValue(configObject(7)) << 2 << "Battery 3";
        QTest::newRow("configuration not an object") << QJsonValue("x") << 0 << "Battery 1";
    }
    void title() {
        // Inside this method the local variable hides the helper function config, so the stored
        // configuration is built directly from the fetched value.
        QFETCH(QJsonValue, config);
        QFETCH(int, position);
        QFETCH(QString, expected);
        QCOMPARE(cardTitle(StoredBatteryConfig(config), position), expected);
    }

    // The title must not depend on a poll having worked: both cards get theirs with no figures, no
    // connection and no data time.
    void twoCardsTitles() {
        const QList<StoredBatteryConfig> configs{config("Main bank"), config(QJsonValue::Undefined)};
        QCOMPARE(buildCardContent(configs[0], 0, {}, false, std::nullopt, kNow, "").title,
                 QString("Main bank"));
        QCOMPARE(buildCardContent(configs[1], 1, {}, false, std::nullopt, kNow, "").title,
                 QString("Battery 2"));
    }

    // A failed poll decides first, so even fresh data gives appOffline. After that the age counts:
    // 3600 s is still online, 3600.001 s is not, and a missing data time counts as too old. A time
    // in the future is online. The last row is 13:59 at two hours ahead of UTC, which is 11:59
    // UTC, one minute before kNow.
    void dotStatus_data() {
        struct Row {
            const char* name;
            bool connected;
            std::optional<QDateTime> dataTime;
            DotStatus expected;
        };
        const Row rows[] = {
            {"poll failed", false, kNow, DotStatus::appOffline},
            {"poll failed, no time", false, std::nullopt, DotStatus::appOffline},
            {"fresh", true, kNow, DotStatus::online},
            {"exactly one hour old", true, kNow.addSecs(-3600), DotStatus::online},
            {"just over one hour", true, kNow.addMSecs(-3600001), DotStatus::moduleOffline},
            {"two hours old", true, kNow.addSecs(-7200), DotStatus::moduleOffline},
            {"in the future", true, kNow.addSecs(540), DotStatus::online},
            {"no data time", true, std::nullopt, DotStatus::moduleOffline},
            {"other time zone, same instant", true, kNow.toOffsetFromUtc(7200).addSecs(-60),
             DotStatus::online},
        };
        QTest::addColumn<bool>("connected");
        QTest::addColumn<std::optional<QDateTime>>("dataTime");
        QTest::addColumn<DotStatus>("expected");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.connected << row.dataTime << row.expected;
    }
    void dotStatus() {
        QFETCH(bool, connected);
        QFETCH(std::optional<QDateTime>, dataTime);
        QFETCH(DotStatus, expected);
        QCOMPARE(dotStatusFor(connected, dataTime, kNow), expected);
    }

    // The grid current is power divided by grid voltage: 465 / 230 = 2.0217 gives 2.02A and -665 /
    // 230 = -2.891 gives -2.89A. A grid text with a unit, "230 V", is read as 230. Without a grid
    // voltage there is nothing to divide by, so the row shows N/A and its label 0V.
    void cardRows_data() {
        QTest::addColumn<QJsonObject>("figures");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QStringList>("rows");
        // The grid label carries no voltage here. This whole set replaces the rows as soon as the
        // poll failed or the figures lack what a card needs, so live and dashed values are not
        // mixed.
        const QStringList notConnected{"Voltage=--", "Current=--", "Power=--", "Grid=--"};
        QTest::newRow("grid 230, power 460")
            << liveFigures(460) << true << "230"
            << QStringList{"Voltage=53.20V", "Current=12.50A", "Power=460W", "Grid (230V)=2A"};
        QTest::newRow("power 459 written 2.00")
            << liveFigures(459) << true << "230"
            << QStringList{"Voltage=53.20V", "Current=12.50A", "Power=459W", "Grid (230V)=2A"};
        QTest::newRow("power 465") << liveFigures(465) << true << "230"
                                   << QStringList{"Voltage=53.20V", "Current=12.50A", "Power=465W",
                                                  "Grid (230V)=2.02A"};
        QTest::newRow("discharging") << liveFigures(-665) << true << "230 V"
                                     << QStringList{"Voltage=53.20V", "Current=12.50A", "Power=-665W",
                                                    "Grid (230V)=-2.89A"};
        QTest::newRow("no grid voltage")
            << liveFigures(460) << true << ""
            << QStringList{"Voltage=53.20V", "Current=12.50A", "Power=460W", "Grid (0V)=N/A"};
        QTest::newRow("fractional grid voltage label")
            << liveFigures(460) << true << "229.6"
            << QStringList{"Voltage=53.20V", "Current=12.50A", "Power=460W", "Grid (230V)=2A"};
        QTest::newRow("missing power figure shows 0W")
            << liveFigures(2147483647) << true << "230"
            << QStringList{"Voltage=53.20V", "Current=12.50A", "Power=0W", "Grid (230V)=0A"};
        // Removing the key is a different case from the value 2147483647 above, but both must read
        // as a power of 0.
        QJsonObject withoutPower = liveFigures(0);
        withoutPower.remove("power");
        QTest::newRow("absent power reads 0")
            << withoutPower << true << "230"
            << QStringList{"Voltage=53.20V", "Current=12.50A", "Power=0W", "Grid (230V)=0A"};
        // Unlike the power, the current is required: without its key the card shows the dashes
        // even though the poll succeeded.
        QJsonObject withoutCurrent = liveFigures(460);
        withoutCurrent.remove("current");
        QTest::newRow("figures lack current") << withoutCurrent << true << "230" << notConnected;
        QTest::newRow("not connected") << liveFigures(460) << false << "230" << notConnected;
        QTest::newRow("no figures") << QJsonObject() << true << "230" << notConnected;
        QJsonObject textVoltage = liveFigures(460);
        textVoltage.insert("total_voltage", "53.2");
        QTest::newRow("text figure shown as it is")
            << textVoltage << true << "230"
            << QStringList{"Voltage=53.2", "Current=12.50A", "Power=460W", "Grid (230V)=2A"};
    }
    void cardRows() {
        QFETCH(QJsonObject, figures);
        QFETCH(bool, connected);
        QFETCH(QString, grid);
        QFETCH(QStringList, rows);
        const BatteryCardContent content =
            buildCardContent(config("Bank"), 0, figures, connected, std::optional(kNow), kNow, grid);
        QCOMPARE(rowTexts(content), rows);
    }

    // For the estimate, 280 - 140 = 140 is still to be charged, and 140 / 20 A takes 7 hours. The
    // power leads to the same result, as 1060 W / 53 V is 20 A. Data 10 seconds old keeps the dot
    // online.
    void liveCard() {
        const QJsonObject figures{{"state_of_charge", 50},
                                  {"total_voltage", 53},
                                  {"current", 20},
                                  {"power", 1060},
                                  {"total_battery_capacity_setting", 280},
                                  {"capacity_remaining", 140}};
        const BatteryCardContent content =
            buildCardContent(config("Bank"), 0, figures, true, std::optional(kNow.addSecs(-10)), kNow, "230");
        QCOMPARE(content.title, QString("Bank"));
        QCOMPARE(content.status, DotStatus::online);
        QVERIFY(content.connected);
        QCOMPARE(content.soc, 50.0);
        QCOMPARE(content.estimate, QString("CHARGING:\n~7H 0M to 100%"));
        QCOMPARE(content.current, 20.0);
        QCOMPARE(content.power, 1060.0);
    }

    void estimateReadsMissingFiguresAsZero() {
        // A missing power falls back to charging_power; a missing capacity means no estimate.
        const QJsonObject figures{
            {"state_of_charge", 50},    {"total_voltage", 53},    {"current", 20},
            {"power", 2147483647},      {"charging_power", 1060}, {"total_battery_capacity_setting", 280},
            {"capacity_remaining", 140}};
        QCOMPARE(buildCardContent(config("Bank"), 0, figures, true, std::nullopt, kNow, "").estimate,
                 QString("CHARGING:\n~7H 0M to 100%"));
        // Starts from a copy, so the capacity is the one figure that differs from the case above.
        // It is read as 0, which leaves nothing to estimate from.
        QJsonObject noCapacity = figures;
        noCapacity.insert("total_battery_capacity_setting", 2147483647.0);
        QCOMPARE(buildCardContent(config("Bank"), 0, noCapacity, true, std::nullopt, kNow, "").estimate,
                 QString("N/A"));
    }

    void failedPollKeepsGauge() {
        // The last figures stay after a failed poll: the grey gauge still shows their state of charge.
        const BatteryCardContent content = buildCardContent(
            config(QJsonValue::Undefined), 2, liveFigures(460), false, std::optional(kNow), kNow, "");
        QCOMPARE(content.title, QString("Battery 3"));
        QCOMPARE(content.status, DotStatus::appOffline);
        QVERIFY(!content.connected);
        QCOMPARE(content.estimate, QString("Not Connected"));
        QCOMPARE(content.soc, 55.0);
    }

    // Old data changes the dot alone: the poll itself succeeded, so the rows go on showing the
    // figures instead of dashes.
    void staleDataGivesModuleOffline() {
        const BatteryCardContent content = buildCardContent(config("Bank"), 0, liveFigures(460), true,
                                                            std::optional(kNow.addSecs(-7200)), kNow, "230");
        QCOMPARE(content.status, DotStatus::moduleOffline);
        QCOMPARE(content.rows[0].value, QString("53.20V"));
    }

    // The missing-figure value must become 0 before the range is limited. In the other order
    // 2147483647 would be cut to 100 and the gauge would show a full battery.
    void stateOfChargeLimited_data() {
        QTest::addColumn<QJsonValue>("soc");
        QTest::addColumn<double>("expected");
        QTest::newRow("above 100") << QJsonValue(120) << 100.0;
        QTest::newRow("below 0") << QJsonValue(-5) << 0.0;
        QTest::newRow("inside") << QJsonValue(42.5) << 42.5;
        QTest::newRow("missing figure") << QJsonValue(2147483647) << 0.0;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 0.0;
    }
    void stateOfChargeLimited() {
        QFETCH(QJsonValue, soc);
        QFETCH(double, expected);
        QJsonObject figures = liveFigures(0);
        figures.remove("state_of_charge");
        if (!soc.isUndefined())
            figures.insert("state_of_charge", soc);
        QCOMPARE(buildCardContent(config("Bank"), 0, figures, true, std::nullopt, kNow, "").soc, expected);
    }

    // The first text of each row is its name, the other two fill the columns. A half is rounded
    // up, so 110.5 gives 111V, and an unset voltage reads as 0V.
    void gridLabel_data() {
        const QStringList rows[] = {
            {"230", "230", "230V"},
            {"with unit", "230 V", "230V"},
            {"unset", "", "0V"},
            {"fraction rounded", "110.5", "111V"},
        };
        addTextRows({"grid", "expected"}, rows);
    }
    void gridLabel() {
        QFETCH(QString, grid);
        QFETCH(QString, expected);
        QCOMPARE(gridVoltageLabel(grid), expected);
    }
};

// Runs without a GUI application, which is enough as no widget is created. The moc output is
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCardFormat)
#include "test_card_format.moc"
