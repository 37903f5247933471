/*
 * Pins the exact strings, tile marks and numeric conversions that the functions in `detail` give
 * for battery figures. Inputs are written as JSON text, parsed by `object()`, passed straight to a
 * formatter and compared with literal output. Where a slot has a `_data` partner, Qt Test calls
 * the partner first to build a table, then runs the slot once per row. Cell grids go through
 * `describe()`, which flattens tiles to strings so that a whole grid is compared as one list. The
 * slots share no state, so they don't depend on their order, and no simulator or network takes
 * part.
 */
#include "core/detail/detail_format.h"
#include "core/telemetry/estimators.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace detail;

namespace {
// Malformed JSON, or a top-level value that isn't an object, gives an empty object rather than a
// failure. A typo in a row's text therefore behaves exactly like "{}", so check the quoting first
// when a row unexpectedly shows dashes.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Tiles as "n:voltage:mark" (mark: - none, L lowest, HL highest left, HR highest right).
QStringList describe(const CellGrid& grid) {
    QStringList out;
    for (const CellTile& t : grid.tiles) {
        // A mark outside the three named values ends up as "-", so a newly added `CellMark` would
        // look like an unmarked tile until it gets its own branch here.
        const char* mark = t.mark == CellMark::lowest         ? "L"
                           : t.mark == CellMark::highestLeft  ? "HL"
                           : t.mark == CellMark::highestRight ? "HR"
                                                              : "-";
        // The two-argument `arg` fills %2 and %3 in a single pass, so a percent sign inside the
        // voltage text could not be taken for a placeholder.
        out << QStringLiteral("%1:%2:%3").arg(t.number).arg(t.voltageText(), QLatin1String(mark));
    }
    return out;
}
} // namespace

// What the battery detail screen writes: runtime, value rows, titles, the cell grid.
class TestDetailFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected texts rest on years of 365 days and months of 30 days, with leftover seconds
    // dropped and zero units omitted. Minutes are the exception: when nothing larger is present,
    // "0 minutes" is still written.
    void runtimeText_data() {
        // Qt Test requires the streamed type to match the column type exactly, which is why the
        // plain integer rows are wrapped in `qint64(...)`.
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("day hour minute second") << qint64(86400 + 3600 + 60 + 1) << "1 day 1 hour 1 minute";
        QTest::newRow("under a minute") << qint64(59) << "0 minutes";
        QTest::newRow("zero") << qint64(0) << "0 minutes";
        // 425 days are one year of 365 days plus 60 days, which is two months of 30 days.
        QTest::newRow("425 days") << qint64(425) * 86400 << "1 year 2 months";
        // The value is formatted like any other runtime instead of being replaced: 68 years leave
        // 3035647 s, one month leaves 443647 s, five days leave 11647 s, and that is 3 hours 14
        // minutes with 7 s dropped.
        QTest::newRow("missing-figure value kept")
            << qint64(2147483647) << "68 years 1 month 5 days 3 hours 14 minutes";
        // The division rounds down, so -1 leaves 31535999 s, one second short of a year. That
        // splits into 12 months, 4 days, 23 hours and 59 minutes; the negative year count is not
        // printed.
        QTest::newRow("minus one wraps") << qint64(-1) << "12 months 4 days 23 hours 59 minutes";
        QTest::newRow("plurals") << qint64(2 * 31536000 + 2 * 2592000 + 2 * 86400 + 2 * 3600 + 120)
                                 << "2 years 2 months 2 days 2 hours 2 minutes";
        // Guards the 64-bit range: a year count held in 32 bits could not represent 292471208677.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max()
                                 << "292471208677 years 6 months 15 days 15 hours 30 minutes";
    }
    void runtimeText() {
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        QCOMPARE(formatRuntime(seconds), expected);
    }

    void runtimeReadsTheIntegerPart() {
        // The row takes the integer part of whatever the reply holds; text counts as 0.
        const QList<Section> s = capacityAndTemperatureSections(object(R"({"total_runtime": 119.9})"));
        // 119.9 is cut to 119 s before formatting, giving one full minute; rounding to 120 would
        // show 2 minutes.
        QCOMPARE(s[0].rows[3].value, QStringLiteral("1 minute"));
        QVERIFY(s[0].rows[3].heading);
        QCOMPARE(capacityAndTemperatureSections(object(R"({"total_runtime": "abc"})"))[0].rows[3].value,
                 QStringLiteral("0 minutes"));
        // A double beyond the `qint64` range must be clamped before the cast, because converting
        // an out-of-range floating value to an integer is undefined in C++.
        QCOMPARE(integerPart(QJsonValue(1e300)), std::numeric_limits<qint64>::max());
        // Truncation goes towards zero, so -3.9 becomes -3 and not the -4 that rounding down would
        // give.
        QCOMPARE(integerPart(QJsonValue(-3.9)), qint64(-3));
    }

    // Each row addresses a value by section and row index, and the label column proves that the
    // index still points at the intended row. Inserting or moving a row in the sections means
    // updating these indices.
    void valueTexts_data() {
        QTest::addColumn<QString>("figures");
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::newRow("voltage 2 decimals") << R"({"total_voltage": 53.456})" << 0 << 0 << "Total Voltage"
                                            << "53.46 V";
        QTest::newRow("absent shows dashes") << "{}" << 0 << 0 << "Total Voltage"
                                             << "--";
        QTest::newRow("null shows dashes") << R"({"current": null})" << 0 << 1 << "Current"
                                           << "--";
        QTest::newRow("text without unit") << R"({"total_voltage": "abc"})" << 0 << 0 << "Total Voltage"
                                           << "abc";
        // The section builder doesn't replace this value for the current; zeroing it is the work
        // of `sanitiseFigures`, checked in `sanitising()`. The minimum cell voltage in the next
        // row differs, since the builder itself turns it into 0.
        QTest::newRow("missing current kept raw") << R"({"current": 2147483647})" << 0 << 1 << "Current"
                                                  << "2147483647.00 A";
        QTest::newRow("missing min cell replaced")
            << R"({"min_cell_voltage": 2147483647.0})" << 1 << 0 << "Min Cell Voltage"
            << "0.000 V";
        // An absent figure is written as 0 with its unit here, whereas the total voltage and
        // current rows show dashes.
        QTest::newRow("number rows never dash") << "{}" << 1 << 6 << "Balancing Current"
                                                << "0.000 A";
        QTest::newRow("cell number integer part")
            << R"({"max_voltage_cell": 7.9})" << 1 << 3 << "Max Voltage Cell #"
            << "7";
        QTest::newRow("text cell number is 0")
            << R"({"min_voltage_cell": "x"})" << 1 << 2 << "Min Voltage Cell #"
            << "0";
    }
    void valueTexts() {
        QFETCH(QString, figures);
        QFETCH(int, section);
        QFETCH(int, row);
        QFETCH(QString, label);
        QFETCH(QString, value);
        const QList<Section> sections = unitAndCellSections(object(figures.toUtf8().constData()), {});
        QCOMPARE(sections[section].rows[row].label, label);
        QCOMPARE(sections[section].rows[row].value, value);
    }

    void lowerSections() {
        const QList<Section> s = capacityAndTemperatureSections(object(
            R"({"total_battery_capacity_setting": 280, "capacity_remaining": 140.456, "charging_cycles": 12.7,
                "temperature_sensor_1": 21.26, "power_tube_temperature": "hot"})"));
        QCOMPARE(s[0].title, QStringLiteral("Capacity and Cycles"));
        QCOMPARE(s[0].rows[0].value, QStringLiteral("280 Ah"));
        QCOMPARE(s[0].rows[1].value, QStringLiteral("140.46 Ah"));
        // Cycles are rounded, 12.7 to 13, unlike the runtime and the cell numbers, which are
        // truncated.
        QCOMPARE(s[0].rows[2].value, QStringLiteral("13"));
        QCOMPARE(s[1].title, QStringLiteral("Temperatures"));
        QCOMPARE(s[1].rows[0].value, QStringLiteral("21.3 °C"));
        // The input has no figure for this row, so it shows dashes; the text value in the row
        // below is passed through without a unit.
        QCOMPARE(s[1].rows[1].value, QStringLiteral("--"));
        QCOMPARE(s[1].rows[2].value, QStringLiteral("hot"));
    }

    // The grid current needs a grid voltage: without one the row is not available, never the
    // power in watts labelled as amperes.
    void gridCurrent_data() {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QString>("figures");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::newRow("230") << "230"
                             << R"({"power": 1150})"
                             << "Current Grid @ 230V"
                             << "5.00 A";
        QTest::newRow("stored as real") << "230.0"
                                        << R"({"power": 1150})"
                                        << "Current Grid @ 230V"
                                        << "5.00 A";
        // The sign of the power carries over: -829.17 / 230 is about -3.605, shown as -3.61.
        QTest::newRow("discharging") << "230"
                                     << R"({"power": -829.17})"
                                     << "Current Grid @ 230V"
                                     << "-3.61 A";
        // Characters that can't belong to a number are removed before parsing, so "23x0 V" is read
        // as 230.
        QTest::newRow("letters dropped") << "23x0 V"
                                         << R"({"power": 1150})"
                                         << "Current Grid @ 230V"
                                         << "5.00 A";
        QTest::newRow("empty") << ""
                               << R"({"power": 1150})"
                               << "Current Grid @ 0V"
                               << "N/A";
        QTest::newRow("empty, discharging") << ""
                                            << R"({"power": -829.17})"
                                            << "Current Grid @ 0V"
                                            << "N/A";
        QTest::newRow("zero") << "0"
                              << R"({"power": 1150})"
                              << "Current Grid @ 0V"
                              << "N/A";
        // "1.2.3" still isn't a number after such filtering, so it counts as 0 and takes the same
        // N/A path as an empty voltage.
        QTest::newRow("unreadable") << "1.2.3"
                                    << R"({"power": 1150})"
                                    << "Current Grid @ 0V"
                                    << "N/A";
        // Missing power counts as 0 W, and 0 / 230 is a valid result. Only the grid voltage
        // decides between a figure and N/A.
        QTest::newRow("no power figure") << "230"
                                         << "{}"
                                         << "Current Grid @ 230V"
                                         << "0.00 A";
    }
    void gridCurrent() {
        QFETCH(QString, grid);
        QFETCH(QString, figures);
        QFETCH(QString, label);
        QFETCH(QString, value);
        // The row is copied out because the section list is a temporary that is destroyed at the
        // end of this statement; a reference to the row would dangle.
        const SectionRow row = unitAndCellSections(object(qPrintable(figures)), grid)[0].rows[3];
        QCOMPARE(row.label, label);
        QCOMPARE(row.value, value);
    }

    void titles_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QString>("title");
        QTest::newRow("loading") << "{}" << true << "Battery - Loading...";
        // An empty record that is no longer loading means the load failed. A record with any
        // content, such as the one holding only `uniqueCode` below, gets a normal title with
        // fallbacks: "Battery" for the name and "N/A" for the id.
        QTest::newRow("failed load") << "{}" << false << "Battery - Error";
        QTest::newRow("record without name") << R"({"batteryId": "Shed"})" << false << "Battery - Shed";
        QTest::newRow("no battery id") << R"({"uniqueCode": "10458"})" << false << "Battery - N/A";
        QTest::newRow("named") << R"({"name": "Bank", "batteryId": "A"})" << false << "Bank - A";
    }
    void titles() {
        QFETCH(QString, config);
        QFETCH(bool, loading);
        QFETCH(QString, title);
        QCOMPARE(pageTitle(object(config.toUtf8().constData()), loading), title);
    }

    void smallTexts() {
        QCOMPARE(waitingText(false, false),
                 QStringLiteral("Connecting... Please wait while we check your battery and network."));
        QCOMPARE(waitingText(true, false),
                 QStringLiteral("Unable to connect.\nPlease check your internet or battery setup."));
        // Usable figures without `current`: still waiting, not failed.
        QCOMPARE(waitingText(true, true), waitingText(false, false));
        QCOMPARE(lastUpdateClock(QStringLiteral("2026-12-15 16:20:05")), QStringLiteral("16:20:05"));
        // Without a date in front there is nothing to cut, so the text comes back whole; only
        // empty input gives the placeholder.
        QCOMPARE(lastUpdateClock(QStringLiteral("16:20")), QStringLiteral("16:20"));
        QCOMPARE(lastUpdateClock(QString()), QStringLiteral("--:--:--"));
        QCOMPARE(errorsText(object("{}")), QStringLiteral("No Errors"));
        QCOMPARE(errorsText(object(R"({"errors_bitmask": 0})")), QStringLiteral("No Errors"));
        QCOMPARE(errorsText(object(R"({"errors_bitmask": 4096})")), QStringLiteral("Error code: 4096"));
        QCOMPARE(estimateHeading(object(R"({"charging_power": 10})")),
                 QStringLiteral("Estimation to reach 100%"));
        // The missing-figure value must not count as charging, although it is a large positive
        // number, so the heading is the one for running down to 20%.
        QCOMPARE(estimateHeading(object(R"({"charging_power": 2147483647})")),
                 QStringLiteral("Estimation to reach 20%"));
    }

    // Replacement depends on the value and not on the key. The fraction in 2147483647.9 doesn't
    // prevent it, while 2147483646 and the same digits stored as text stay untouched.
    void sanitising() {
        const QJsonObject s =
            sanitiseFigures(
                object(R"({"current": 2147483647, "power": 2147483647.0, "cell_voltage_1": 2147483647.9,
                                      "charging_power": 2147483646, "total_voltage": "2147483647"})"))
                .toObject();
        QCOMPARE(s.value(QLatin1String("current")).toDouble(), 0.0);
        QCOMPARE(s.value(QLatin1String("power")).toDouble(), 0.0);
        QCOMPARE(s.value(QLatin1String("cell_voltage_1")).toDouble(), 0.0);
        QCOMPARE(s.value(QLatin1String("charging_power")).toDouble(), 2147483646.0);
        QCOMPARE(s.value(QLatin1String("total_voltage")).toString(), QStringLiteral("2147483647"));
    }

    void cellGrid_data() {
        QTest::addColumn<QString>("figures");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QString>("empty");
        // Sixteen voltages are sent with a `cell_count` of 15, so the two connection kinds must
        // give different grids from the same figures. Cell i gets 3.3 + i / 1000 V, for example
        // 3.315 V for cell 15, which makes a misplaced tile visible.
        const QString sixteen = [] {
            QJsonObject o{{QStringLiteral("cell_count"), 15},
                          {QStringLiteral("min_voltage_cell"), 2},
                          {QStringLiteral("max_voltage_cell"), 15}};
            for (int i = 1; i <= 16; ++i)
                o.insert(QStringLiteral("cell_voltage_%1").arg(i), 3.3 + i / 1000.0);
            return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        }();
        QStringList fifteen;
        // Tiles run in two columns, odd numbers on the left, so the highest cell 15 is marked HL.
        for (int i = 1; i <= 16; ++i)
            fifteen << QStringLiteral("%1:%2 V:%3")
                           .arg(i)
                           .arg(3.3 + i / 1000.0, 0, 'f', 3)
                           .arg(i == 2    ? QStringLiteral("L")
                                : i == 15 ? QStringLiteral("HL")
                                          : QStringLiteral("-"));
        // The full list has to be copied before the last tile is removed, since the custom DNS row
        // expects all sixteen.
        QStringList sixteenTiles = fifteen;
        fifteen.removeLast();
        QTest::newRow("direct server drops surplus keys") << sixteen << "{}" << fifteen << "";
        QTest::newRow("custom DNS shows every key")
            << sixteen << R"({"connectionMethod": 1})" << sixteenTiles << "";
        // Sorted as text, `cell_voltage_10` would come before `cell_voltage_2`. The tiles are also
        // renumbered by position, so key 10 becomes tile 3.
        QTest::newRow("numeric sort, not text sort")
            << R"({"cell_voltage_10": 3.1, "cell_voltage_2": 3.2, "cell_voltage_1": 3.3})"
            << "{}" << QStringList{"1:3.300 V:-", "2:3.200 V:-", "3:3.100 V:-"} << "";
        // A suffix that isn't a number sorts as 0, ahead of cell 2, and a voltage given as text
        // shows as 0.000 V.
        QTest::newRow("bad suffix sorts first, text voltage 0")
            << R"({"cell_voltage_2": 3.2, "cell_voltage_x": "high"})"
            << "{}" << QStringList{"1:0.000 V:-", "2:3.200 V:-"} << "";
        QTest::newRow("highest in right column")
            << R"({"cell_voltage_1": 3.3, "cell_voltage_2": 3.4, "max_voltage_cell": 2})"
            << "{}" << QStringList{"1:3.300 V:-", "2:3.400 V:HR"} << "";
        // One tile holds a single mark, so when the same cell is both lowest and highest, the
        // lowest mark takes precedence.
        QTest::newRow("red wins when both")
            << R"({"cell_voltage_1": 3.3, "min_voltage_cell": 1, "max_voltage_cell": 1})"
            << "{}" << QStringList{"1:3.300 V:L"} << "";
        // The count can only shorten the grid; no blank tiles are added for cells that have no
        // voltage.
        QTest::newRow("count above keys shows every key")
            << R"({"cell_count": 4, "cell_voltage_1": 3.3, "cell_voltage_2": 3.4})"
            << "{}" << QStringList{"1:3.300 V:-", "2:3.400 V:-"} << "";
        QTest::newRow("no cells, count 0") << R"({"cell_count": 0})"
                                           << "{}" << QStringList{} << "Cell count is 0.";
        QTest::newRow("no cells, count absent") << "{}"
                                                << "{}" << QStringList{} << "Cell count is 0.";
        // The empty text tells two cases apart: no cells reported at all, and cells reported but
        // without voltages.
        QTest::newRow("no cells, count 16") << R"({"cell_count": 16})"
                                            << "{}" << QStringList{} << "No cell voltage data available.";
    }
    void cellGrid() {
        QFETCH(QString, figures);
        QFETCH(QString, config);
        QFETCH(QStringList, tiles);
        QFETCH(QString, empty);
        const CellGrid grid =
            buildCellGrid(object(figures.toUtf8().constData()), object(config.toUtf8().constData()));
        QCOMPARE(describe(grid), tiles);
        QCOMPARE(grid.emptyText, empty);
    }

    // Keys 1 and 7 become tiles 1 and 2, and `max_voltage_cell` is matched against the tile
    // number, so the voltage of key 7 is announced as cell 2. The spoken text says "highest"
    // without naming the column.
    void cellAccessibleText() {
        const CellGrid grid = buildCellGrid(
            object(
                R"({"cell_voltage_7": 3.312, "cell_voltage_1": 3.2, "max_voltage_cell": 2, "min_voltage_cell": 1})"),
            {});
        QCOMPARE(grid.tiles[1].accessibleText(), QStringLiteral("Cell 2: 3.312 V, highest"));
        QCOMPARE(grid.tiles[0].accessibleText(), QStringLiteral("Cell 1: 3.200 V, lowest"));
    }
};

// A `QCoreApplication` is enough because nothing here draws. The .moc include that follows is
// needed because the `Q_OBJECT` class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDetailFormat)
#include "test_detail_format.moc"
