/*
 * Feeds small JSON replies through readParameterReply and checks what the parameter page would
 * show for them. The read helper turns each literal into a ParameterSet, which then goes to
 * parameterValueText, parameterGroups or resistanceRows, and the resulting texts are compared
 * exactly. Value forms and resistance ranking are table-driven: Qt Test runs the function ending
 * in _data first, then calls its namesake once per row. The tests share no state, so they can run
 * in any order or singly.
 */
#include "core/detail/parameter_format.h"

#include <QTest>

using namespace detail;

namespace {
// A failed read logs the error and yields an empty set instead of stopping the test, because
// QVERIFY and QCOMPARE can only return from a void function. The reason then shows up as a warning
// next to the comparison that fails.
ParameterSet read(const char* json, const QByteArray& contentType = "application/json") {
    const Result<ParameterSet> set = readParameterReply(QByteArray(json), contentType);
    if (!set)
        qWarning("not read: %s", qPrintable(set.error()));
    return set.value_or(ParameterSet{});
}

// Resistance rows as "label=value:rank" (rank: - normal, R lowest, G highest).
QStringList describe(const QList<ResistanceRow>& rows) {
    // Flattening rows to strings lets one QCOMPARE check count, order, label, value and rank
    // together. The three-argument arg() fills all places in one pass, so a percent sign inside a
    // label would not be taken for a placeholder.
    QStringList out;
    for (const ResistanceRow& r : rows)
        out << QStringLiteral("%1=%2:%3")
                   .arg(r.label, r.value,
                        QLatin1String(r.rank == ResistanceRank::lowest    ? "R"
                                      : r.rank == ResistanceRank::highest ? "G"
                                                                          : "-"));
    return out;
}
} // namespace

// The parameter page's reading of a reply and its texts: value forms, groups, resistances.
class TestParameterFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Column names and types must match the QFETCH lines in valueText, since they are looked up by
    // name at run time.
    void valueText_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integer") << R"({"max_charge_current": 100})"
                                 << "max_charge_current"
                                 << "100";
        // The key decides whether a whole real keeps its fraction: 100.0 stays "100.0" here, while
        // 280.0 under total_battery_capacity further down becomes "280".
        QTest::newRow("whole real keeps .0") << R"({"max_charge_current": 100.0})"
                                             << "max_charge_current"
                                             << "100.0";
        QTest::newRow("real shortest") << R"({"cell_voltage_overvoltage_protection": 3.65})"
                                       << "cell_voltage_overvoltage_protection"
                                       << "3.65";
        QTest::newRow("real needing digits") << R"({"voltage_calibration": 0.1})"
                                             << "voltage_calibration"
                                             << "0.1";
        QTest::newRow("whole-number key rounds") << R"({"charge_overtemperature_protection": 70.4})"
                                                 << "charge_overtemperature_protection"
                                                 << "70";
        QTest::newRow("whole-number key integer") << R"({"cell_count": 16})"
                                                  << "cell_count"
                                                  << "16";
        QTest::newRow("whole-number key real") << R"({"total_battery_capacity": 280.0})"
                                               << "total_battery_capacity"
                                               << "280";
        // Null and empty text both show as "--", but the key must still be in the set, because
        // valueText checks contains() before it formats.
        QTest::newRow("null") << R"({"power_off_voltage": null})"
                              << "power_off_voltage"
                              << "--";
        QTest::newRow("empty text") << R"({"power_off_voltage": ""})"
                                    << "power_off_voltage"
                                    << "--";
        QTest::newRow("text") << R"({"power_off_voltage": "2.5V"})"
                              << "power_off_voltage"
                              << "2.5V";
        QTest::newRow("boolean") << R"({"power_off_voltage": true})"
                                 << "power_off_voltage"
                                 << "true";
        // NaN is not valid JSON, so a strict parser would reject the whole reply. The reader has
        // to accept the bare word and give 0.
        QTest::newRow("bare nan is 0") << R"({"current_calibration": NaN})"
                                       << "current_calibration"
                                       << "0";
        // This is 2^64 - 1, too large for a signed 64-bit integer, and a double would round it to
        // 18446744073709551616. The row passes only if the digits survive unchanged.
        QTest::newRow("big integer digits") << R"({"x": 18446744073709551615})"
                                            << "x"
                                            << "18446744073709551615";
    }
    void valueText() {
        QFETCH(QString, json);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // The temporary from toUtf8() lives until the end of this statement, and read copies the
        // bytes, so the pointer stays valid long enough.
        const ParameterSet set = read(json.toUtf8().constData());
        QVERIFY(set.contains(key));
        QCOMPARE(parameterValueText(key, set.value(key)), expected);
    }

    void replyShapes() {
        // A sensor object is used alone; a flat object whole; anything else fails.
        const ParameterSet nested = read(R"({"sensor": {"cell_count": 8}, "unique_code": "10458"})");
        // unique_code sits beside the sensor object, so it must not appear among the keys.
        QCOMPARE(nested.keys(), QStringList{QStringLiteral("cell_count")});
        const ParameterSet flat = read(R"({"cell_count": 8, "ts": "x"})");
        QCOMPARE(flat.size(), 2);
        QVERIFY(!readParameterReply("[1, 2]", "application/json"));
        QVERIFY(!readParameterReply("<html>", "text/html"));
        // A sensor that is not an object does not count as nested, so the reply is taken as a flat
        // object and the set is not empty.
        QVERIFY(
            !readParameterReply("{\"sensor\": 5}", "application/json").value_or(ParameterSet{}).isEmpty());
        // Latin-1 body decoded by its charset.
        const ParameterSet latin = read("{\"name\": \"S\xfc\x64\"}", "application/json; charset=iso-8859-1");
        QCOMPARE(latin.value(QStringLiteral("name")).text, QStringLiteral("Süd"));
    }

    void groups() {
        const ParameterSet set = read(R"({"max_charge_current": 100, "cell_count": 16, "unknown": 1,
                                           "balance_starting_voltage": 3.4, "short_circuit_protection_delay": 250})");
        const QList<ParameterGroup> groups = parameterGroups(set);
        // The sizes are checked before indexing, since a failed QCOMPARE returns at once. Two
        // groups also means that "unknown" gets no card of its own.
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].title, QStringLiteral("Basic Settings"));
        QCOMPARE(groups[0].rows.size(), 2);
        // Basic comes before advanced although max_charge_current is first in the reply, and Cell
        // Count precedes Balance Start Voltage, which is not alphabetical order.
        QCOMPARE(groups[0].rows[0].label, QStringLiteral("Cell Count"));
        QCOMPARE(groups[0].rows[0].description, QStringLiteral("Number of cells connected in series."));
        QCOMPARE(groups[0].rows[1].label, QStringLiteral("Balance Start Voltage (V)"));
        QCOMPARE(groups[1].title, QStringLiteral("Advanced Settings"));
        QCOMPARE(groups[1].rows[0].label, QStringLiteral("Max Charge Current (A)"));
        QCOMPARE(groups[1].rows[1].label, QStringLiteral("Short-Circuit Delay (µs)"));
        // Adding or removing a key in either list changes this total, so update it together with
        // the lists.
        QCOMPARE(basicParameterKeys().size() + advancedParameterKeys().size(), 29);
        // A reply with none of the keys has no group card at all.
        QVERIFY(parameterGroups(read(R"({"cell_resistance_1": 0.2})")).isEmpty());
        // An unlisted key serves as its own label and has no description.
        QCOMPARE(parameterLabel(QStringLiteral("unknown")), QStringLiteral("unknown"));
        QVERIFY(parameterDescription(QStringLiteral("unknown")).isEmpty());
    }

    void resistances_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("ranked")
            << R"({"cell_resistance_1": 0.25, "cell_resistance_2": 0.2, "cell_resistance_3": 0.3,
                                       "cell_resistance_4": 0.26})"
            << QStringList{"Cell Resistance 1=0.250 Ω:-", "Cell Resistance 2=0.200 Ω:R",
                           "Cell Resistance 3=0.300 Ω:G", "Cell Resistance 4=0.260 Ω:-"};
        // Sorting the keys as text would put 10 before 2.
        QTest::newRow("numeric order without count")
            << R"({"cell_resistance_10": 0.3, "cell_resistance_2": 0.2, "cell_resistance_1": 0.1})"
            << QStringList{"Cell Resistance 1=0.100 Ω:R", "Cell Resistance 2=0.200 Ω:-",
                           "Cell Resistance 10=0.300 Ω:G"};
        // A missing cell takes the highest rank, so the largest real reading, 0.3, is left normal.
        QTest::newRow("count lists missing cells, missing are green")
            << R"({"cell_count": 3, "cell_resistance_1": 0.3, "cell_resistance_3": 0.2})"
            << QStringList{"Cell Resistance 1=0.300 Ω:-", "Cell Resistance 2=-- Ω:G",
                           "Cell Resistance 3=0.200 Ω:R"};
        // A count of "2" works like the number 2: cell 5 is left out, and its 9 does not affect
        // the ranking, so 0.3 is highest.
        QTest::newRow("count as text")
            << R"({"cell_count": "2", "cell_resistance_1": 0.3, "cell_resistance_2": "0.1", "cell_resistance_5": 9})"
            << QStringList{"Cell Resistance 1=0.300 Ω:G", "Cell Resistance 2=0.100 Ω:R"};
        // When lowest and highest coincide, lowest wins.
        QTest::newRow("all equal are red")
            << R"({"cell_resistance_1": 0.2, "cell_resistance_2": 0.2})"
            << QStringList{"Cell Resistance 1=0.200 Ω:R", "Cell Resistance 2=0.200 Ω:R"};
        QTest::newRow("unreadable text is missing")
            << R"({"cell_resistance_1": "abc", "cell_resistance_2": 0.2})"
            << QStringList{"Cell Resistance 1=-- Ω:G", "Cell Resistance 2=0.200 Ω:R"};
        QTest::newRow("none") << R"({"cell_count": 0})" << QStringList{};
        // A count of 1e12 is ignored rather than producing that many rows; the cells present in
        // the reply decide the list, as when no count is given.
        QTest::newRow("absurd count is unreadable") << R"({"cell_count": 1e12, "cell_resistance_1": 0.2})"
                                                    << QStringList{"Cell Resistance 1=0.200 Ω:R"};
    }
    void resistances() {
        QFETCH(QString, json);
        QFETCH(QStringList, rows);
        QCOMPARE(describe(resistanceRows(read(json.toUtf8().constData()))), rows);
    }

    void resistanceAccessibleText() {
        const QList<ResistanceRow> rows =
            resistanceRows(read(R"({"cell_resistance_1": 0.2, "cell_resistance_2": 0.3})"));
        // The rank is spelled out as a word, so it can be understood without seeing the colour.
        QCOMPARE(rows[0].accessibleText(), QStringLiteral("Cell Resistance 1: 0.200 Ω, lowest"));
        QCOMPARE(rows[1].accessibleText(), QStringLiteral("Cell Resistance 2: 0.300 Ω, highest"));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// has to follow the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestParameterFormat)
#include "test_parameter_format.moc"
