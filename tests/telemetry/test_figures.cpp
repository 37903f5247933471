/*
 * Feeds small JSON objects to Figures and checks what can be read back: single figures by
 * catalogue entry, cell voltages by suffix or number, and the object form. Each test builds its
 * own Figures, so no state passes between them and their order is free. For the cell test, Qt Test
 * runs the data function first and then the test once per row.
 */
#include "core/telemetry/figures.h"

#include <QJsonDocument>
#include <QTest>

using telemetry::CellVoltage;
using telemetry::FigureId;
using telemetry::Figures;

namespace {
// Text that does not parse to an object ends up as an empty object, so a typo in a test literal
// shows as absent figures and not as a parse error.
Figures figures(const char* json) {
    return Figures(QJsonDocument::fromJson(QByteArray(json)).object());
}
} // namespace

// A reply's figure object read once into figures by catalogue entry.
class TestFigures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each value stays as the reply wrote it; an absent one is undefined, not null.
    void valuesKeepTheirKind() {
        const Figures f = figures(R"({"state_of_charge": 55.5, "total_voltage": "53", "current": null,
                                      "power": true, "device_name": "Shed"})");
        QCOMPARE(f.number(FigureId::stateOfCharge), std::optional<double>(55.5));
        QCOMPARE(f.value(FigureId::totalVoltage), QJsonValue(QStringLiteral("53")));
        // Only a JSON number counts as a number here; the text "53" is kept as a value but not
        // converted.
        QVERIFY(!f.number(FigureId::totalVoltage));
        QVERIFY(f.has(FigureId::current) && f.value(FigureId::current).isNull());
        QCOMPARE(f.value(FigureId::power), QJsonValue(true));
        // The fallback covers a value of another type too, not just an absent one: power is
        // present but holds true, so -1 comes back.
        QCOMPARE(f.numberOr(FigureId::power, -1), -1.0);
        QVERIFY(!f.has(FigureId::chargingPower));
        QVERIFY(f.value(FigureId::chargingPower).isUndefined());
        QVERIFY(!Figures().has(FigureId::stateOfCharge));
        // Members outside the catalogue are not kept, yet the object was not empty.
        QVERIFY(!f.toObject().contains(QStringLiteral("device_name")));
        QVERIFY(!f.isEmpty());
        QVERIFY(figures("{}").isEmpty());
    }

    void cells_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("suffixes");      // every cell member, in key order
        QTest::addColumn<QList<int>>("voltageNumbers"); // cellVoltages(): 1 ... cell_count with a number
        QTest::newRow("in order") << R"({"cell_count": 3, "cell_voltage_1": 3.3, "cell_voltage_2": 3.31,
                                         "cell_voltage_3": 3.32})"
                                  << QStringList{"1", "2", "3"} << QList<int>{1, 2, 3};
        // Text order puts "10" before "9" because '1' sorts before '9', while cellVoltages()
        // counts upwards and gives 9, then 10.
        QTest::newRow("key order is text order")
            << R"({"cell_count": 10, "cell_voltage_10": 3.3, "cell_voltage_9": 3.31})"
            << QStringList{"10", "9"} << QList<int>{9, 10};
        QTest::newRow("count below the cells")
            << R"({"cell_count": 1, "cell_voltage_1": 3.3, "cell_voltage_2": 3.3})" << QStringList{"1", "2"}
            << QList<int>{1};
        QTest::newRow("gap and text") << R"({"cell_count": 3, "cell_voltage_1": 3.3, "cell_voltage_3": "x"})"
                                      << QStringList{"1", "3"} << QList<int>{1};
        // With a count of 1 the number 1 is looked up as "1", which does not match "01", so the
        // member is listed but yields no voltage.
        QTest::newRow("padded suffix is no cell number")
            << R"({"cell_count": 1, "cell_voltage_01": 3.3})" << QStringList{"01"} << QList<int>{};
        // The row pins an upper bound on the count: with 1e12 claimed, cell 64 is still read and
        // cell 65 is not.
        QTest::newRow("wild count")
            << R"({"cell_count": 1e12, "cell_voltage_64": 3.3, "cell_voltage_65": 3.3})"
            << QStringList{"64", "65"} << QList<int>{64};
        QTest::newRow("no count") << R"({"cell_voltage_1": 3.3})" << QStringList{"1"} << QList<int>{};
    }
    void cells() {
        QFETCH(QString, json);
        QFETCH(QStringList, suffixes);
        QFETCH(QList<int>, voltageNumbers);
        const Figures f = figures(json.toUtf8().constData());
        QStringList seen;
        for (const Figures::CellMember& member : f.cellMembers())
            seen << member.suffix;
        QCOMPARE(seen, suffixes);
        QList<int> numbers;
        for (const CellVoltage& cell : f.cellVoltages())
            numbers << cell.number;
        QCOMPARE(numbers, voltageNumbers);
        for (const Figures::CellMember& member : f.cellMembers())
            QCOMPARE(f.cell(member.suffix), member.value);
    }

    // toObject() gives back what was kept; reading it again gives the same figures.
    void roundTrip() {
        // The suffix x is no number yet survives the round trip, whereas ts lies outside the
        // catalogue and is dropped.
        const Figures f = figures(R"({"state_of_charge": 55, "cell_count": 2, "cell_voltage_1": 3.3,
                                      "cell_voltage_x": 1, "ts": 1714564800})");
        const QJsonObject back = f.toObject();
        QCOMPARE(back.keys(),
                 (QStringList{"cell_count", "cell_voltage_1", "cell_voltage_x", "state_of_charge"}));
        QCOMPARE(Figures(back), f);
        // Guards against an equality that holds for any two objects, which would make the
        // comparison above worthless.
        QVERIFY(!(Figures(back) == figures(R"({"state_of_charge": 56})")));
    }

    // A reader's own rule for values changes figures and cells alike, and leaves absent ones absent.
    void transformedReachesEveryValue() {
        const Figures f = figures(R"({"current": 2147483647, "cell_count": 1, "cell_voltage_1": 2147483647})")
                              .transformed([](const QJsonValue& v) {
                                  // Values that do not match must be returned unchanged, otherwise
                                  // cell_count would be altered along with the figures.
                                  return v == QJsonValue(2147483647) ? QJsonValue(0) : v;
                              });
        QCOMPARE(f.number(FigureId::current), std::optional<double>(0));
        QCOMPARE(f.cell(1), QJsonValue(0));
        QVERIFY(!f.has(FigureId::power));
    }
};

QTEST_GUILESS_MAIN(TestFigures)
#include "test_figures.moc"
