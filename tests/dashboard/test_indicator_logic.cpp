/*
 * Checks the functions that turn state of charge, power and current into a colour band, an
 * animation period, a dot position and yes/no answers on moving and restarting. QtTest calls each
 * slot ending in `_data` to fill a table, then runs the slot of the same name once per row, which
 * fetches the columns by name and compares the result with the last ones. Nothing is carried from
 * row to row. Most tables put rows on both sides of a limit and add odd input such as infinity or
 * not a number.
 */
#include "core/dashboard/indicator_logic.h"

#include <QTest>

#include <limits>

using dashboard::SocBand;

// Lets a band be stored in a QVariant, which is how test columns are kept. The macro must stand
// outside any namespace, hence the fully qualified name.
Q_DECLARE_METATYPE(dashboard::SocBand)

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

class TestIndicatorLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void gaugeBand_data();
    void gaugeBand();
    void stripBand_data();
    void stripBand();
    void stripAndGaugeThresholdsDiffer();
    void mapPowerToDuration_data();
    void mapPowerToDuration();
    void dotPosition_data();
    void dotPosition();
    void animates_data();
    void animates();
    void restarts_data();
    void restarts();
};

void TestIndicatorLogic::gaugeBand_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<double>("soc");
    QTest::addColumn<SocBand>("band");
    QTest::newRow("0 red") << true << 0.0 << SocBand::red;
    QTest::newRow("20 red") << true << 20.0 << SocBand::red;
    // Limits belong to the lower band: 20.0 is still red and 20.5 is orange, just as 40.0 is
    // orange and 40.01 light green.
    QTest::newRow("20.5 orange") << true << 20.5 << SocBand::orange;
    QTest::newRow("40 orange") << true << 40.0 << SocBand::orange;
    QTest::newRow("40.01 light green") << true << 40.01 << SocBand::lightGreen;
    QTest::newRow("80 light green") << true << 80.0 << SocBand::lightGreen;
    QTest::newRow("80.1 green") << true << 80.1 << SocBand::green;
    QTest::newRow("100 green") << true << 100.0 << SocBand::green;
    QTest::newRow("above 100 limited, green") << true << 150.0 << SocBand::green;
    QTest::newRow("below 0 limited, red") << true << -10.0 << SocBand::red;
    // Not a number fails every comparison, so an unguarded chain of "soc <= limit" tests would
    // fall through to green. The row demands red instead.
    QTest::newRow("not a number counts as 0") << true << kNaN << SocBand::red;
    QTest::newRow("disconnected 90 grey") << false << 90.0 << SocBand::grey;
    QTest::newRow("disconnected 10 grey") << false << 10.0 << SocBand::grey;
}

void TestIndicatorLogic::gaugeBand() {
    QFETCH(bool, active);
    QFETCH(double, soc);
    QFETCH(SocBand, band);
    QCOMPARE(dashboard::gaugeBand(active, soc), band);
}

void TestIndicatorLogic::stripBand_data() {
    QTest::addColumn<double>("soc");
    QTest::addColumn<SocBand>("band");
    QTest::newRow("-10 red") << -10.0 << SocBand::red;
    QTest::newRow("20 red") << 20.0 << SocBand::red;
    QTest::newRow("20.5 orange") << 20.5 << SocBand::orange;
    QTest::newRow("35 orange") << 35.0 << SocBand::orange;
    QTest::newRow("35.1 green") << 35.1 << SocBand::green;
    QTest::newRow("36 green") << 36.0 << SocBand::green;
    QTest::newRow("150 green") << 150.0 << SocBand::green;
}

void TestIndicatorLogic::stripBand() {
    QFETCH(double, soc);
    QFETCH(SocBand, band);
    QCOMPARE(dashboard::stripBand(soc), band);
}

// 36 lies between the strip's limit of 35 and the gauge's of 40, so the same charge is green on
// one and orange on the other. The strip also takes no connection flag, so it cannot turn grey.
void TestIndicatorLogic::stripAndGaugeThresholdsDiffer() {
    QCOMPARE(dashboard::stripBand(36), SocBand::green);
    QCOMPARE(dashboard::gaugeBand(true, 36), SocBand::orange);
    QVERIFY(dashboard::stripBand(90) != dashboard::gaugeBand(false, 90));
}

void TestIndicatorLogic::mapPowerToDuration_data() {
    QTest::addColumn<double>("power");
    QTest::addColumn<int>("ms");
    QTest::newRow("0") << 0.0 << 5000;
    // The steps are multiples of 440 with the limit included, and the sign is ignored: 440 gives
    // 5000 ms, 440.5 gives 4000 ms, and -1760 and -1761 give 2000 and 500 ms.
    QTest::newRow("440") << 440.0 << 5000;
    QTest::newRow("-440") << -440.0 << 5000;
    QTest::newRow("440.5") << 440.5 << 4000;
    QTest::newRow("880") << 880.0 << 4000;
    QTest::newRow("881") << 881.0 << 3000;
    QTest::newRow("1320") << 1320.0 << 3000;
    QTest::newRow("1321") << 1321.0 << 2000;
    QTest::newRow("-1760") << -1760.0 << 2000;
    QTest::newRow("-1761") << -1761.0 << 500;
    QTest::newRow("1761") << 1761.0 << 500;
    QTest::newRow("huge") << 1e9 << 500;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 500;
    QTest::newRow("not a number") << kNaN << 500;
}

void TestIndicatorLogic::mapPowerToDuration() {
    QFETCH(double, power);
    QFETCH(int, ms);
    QCOMPARE(dashboard::mapPowerToDuration(power), ms);
}

void TestIndicatorLogic::dotPosition_data() {
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("showDot");
    QTest::newRow("discharging starts at battery") << 0.0 << -5.0 << 0.0 << true;
    QTest::newRow("discharging moves to inverter") << 0.25 << -5.0 << 0.25 << true;
    // A positive current runs the dot backwards, at 1 - t: t = 0.25 gives 0.75.
    QTest::newRow("charging starts at inverter") << 0.0 << 5.0 << 1.0 << true;
    QTest::newRow("charging moves to battery") << 0.25 << 5.0 << 0.75 << true;
    // Without current the position is 0 whatever t is, and the dot is hidden.
    QTest::newRow("no current") << 0.6 << 0.0 << 0.0 << false;
    QTest::newRow("tiny discharge") << 0.5 << -0.01 << 0.5 << true;
}

void TestIndicatorLogic::dotPosition() {
    QFETCH(double, t);
    QFETCH(double, current);
    QFETCH(double, position);
    QFETCH(bool, showDot);
    QCOMPARE(dashboard::flowDotPosition(t, current), position);
    QCOMPARE(dashboard::flowShowsDot(current), showDot);
}

void TestIndicatorLogic::animates_data() {
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<double>("current");
    QTest::addColumn<bool>("animates");
    QTest::newRow("data and discharge") << true << -3.0 << true;
    QTest::newRow("data and charge") << true << 3.0 << true;
    QTest::newRow("data, no current") << true << 0.0 << false;
    QTest::newRow("no data, current") << false << 3.0 << false;
    // Not a number differs from 0, so a bare "current != 0" would animate here.
    QTest::newRow("no current is not a number") << true << kNaN << false;
}

void TestIndicatorLogic::animates() {
    QFETCH(bool, hasData);
    QFETCH(double, current);
    QFETCH(bool, animates);
    QCOMPARE(dashboard::flowAnimates(hasData, current), animates);
}

void TestIndicatorLogic::restarts_data() {
    QTest::addColumn<double>("oldPower");
    QTest::addColumn<bool>("oldHasData");
    QTest::addColumn<double>("newPower");
    QTest::addColumn<bool>("newHasData");
    QTest::addColumn<bool>("restarts");
    QTest::newRow("same") << 500.0 << true << 500.0 << true << false;
    // 500 and 501 both have a period of 4000 ms, yet a restart is expected: the power itself
    // decides, not the period derived from it.
    QTest::newRow("power changed") << 500.0 << true << 501.0 << true << true;
    QTest::newRow("power sign changed") << 500.0 << true << -500.0 << true << true;
    QTest::newRow("data lost") << 500.0 << true << 500.0 << false << true;
    QTest::newRow("data came") << 0.0 << false << 0.0 << true << true;
    // Not a number is unequal even to itself. With a plain "!=" the animation would restart on
    // every update and stay at its start.
    QTest::newRow("both not a number") << kNaN << true << kNaN << true << false;
    QTest::newRow("number to not a number") << 10.0 << true << kNaN << true << true;
}

void TestIndicatorLogic::restarts() {
    QFETCH(double, oldPower);
    QFETCH(bool, oldHasData);
    QFETCH(double, newPower);
    QFETCH(bool, newHasData);
    QFETCH(bool, restarts);
    QCOMPARE(dashboard::flowRestarts(oldPower, oldHasData, newPower, newHasData), restarts);
}

// Creates only a QCoreApplication, so this test needs no display. The moc include must follow the
// class, because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestIndicatorLogic)
#include "test_indicator_logic.moc"
