// Energy per day, equivalent cycles and the cells at the top of charge: the integration over
// readings, the store's day summaries, the recorder that keeps them and the words they become.
#include "core/history/history_recorder.h"
#include "core/history/history_store.h"
#include "core/insights/insight_board.h"
#include "core/insights/insights.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace insights;

namespace {

const double kNaN = std::nan("");
const QTimeZone kBerlin("Europe/Berlin");

// Seconds since the epoch of a local time in `zone`.
qint64 at(const QDate& day, const QTime& time, const QTimeZone& zone = kBerlin) {
    return QDateTime(day, time, zone).toSecsSinceEpoch();
}

// Feeds readings every `step` seconds over [from, to) with the power and current `f` gives.
struct Feed {
    qint64 from, to, step;
    std::function<std::pair<double, double>(qint64)> f; // power W, current A
};
void feed(DayIntegrator& integrator, const Feed& feed) {
    for (qint64 t = feed.from; t < feed.to; t += feed.step) {
        const auto [p, i] = feed.f(t);
        EnergyPoint point;
        point.time = t;
        point.powerW = p;
        point.currentA = i;
        integrator.add(point);
    }
}

DaySummary topDay(const QDate& day, const std::vector<double>& deviationMv, int count = 1) {
    DaySummary d;
    d.day = day;
    d.topCount = count;
    for (double v : deviationMv)
        d.topDeviationSumMv.push_back(v * count);
    return d;
}

// A day whose readings at the top of charge all lay above the band (the pack standing full).
DaySummary fullDay(const QDate& day, const std::vector<double>& deviationMv, int count = 1) {
    DaySummary d = topDay(day, deviationMv, count);
    std::swap(d.topCount, d.fullCount);
    d.topDeviationSumMv.swap(d.fullDeviationSumMv);
    return d;
}

// A reading for the recorder: power and current, state of charge and cells.
BatteryReading reading(const QString& code, qint64 time, double power, double current, double soc,
                       const QList<double>& cells) {
    QJsonObject o{{QStringLiteral("power"), power},
                  {QStringLiteral("current"), current},
                  {QStringLiteral("state_of_charge"), soc},
                  {QStringLiteral("total_voltage"), 53.0},
                  {QStringLiteral("total_battery_capacity_setting"), 280},
                  {QStringLiteral("cell_count"), int(cells.size())}};
    for (int i = 0; i < cells.size(); ++i)
        o.insert(QStringLiteral("cell_voltage_%1").arg(i + 1), cells.at(i));
    BatteryReading r;
    r.uniqueCode = code;
    r.receivedAt = QDateTime::fromSecsSinceEpoch(time);
    r.dataTime = r.receivedAt;
    r.figures = o;
    return r;
}

} // namespace

class TestDayInsights : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signedAreaSplitsAtZero_data() {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<double>("positive");
        QTest::addColumn<double>("negative");
        QTest::newRow("both above") << 100.0 << 300.0 << 200.0 * 10 << 0.0;
        QTest::newRow("both below") << -100.0 << -300.0 << 0.0 << 200.0 * 10;
        QTest::newRow("up through zero") << -100.0 << 300.0 << 300.0 * 7.5 / 2 << 100.0 * 2.5 / 2;
        QTest::newRow("down through zero") << 100.0 << -100.0 << 100.0 * 5 / 2 << 100.0 * 5 / 2;
        QTest::newRow("zero to positive") << 0.0 << 50.0 << 250.0 << 0.0;
    }
    void signedAreaSplitsAtZero() {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(double, positive);
        QFETCH(double, negative);
        const SignedArea area = signedArea(a, b, 10);
        QCOMPARE(area.positive, positive);
        QCOMPARE(area.negative, negative);
    }

    // Readings every 4 s integrate to the energy and charge that went in and out, split at local
    // midnight (including the short and long days of a clock change) and never across a pause
    // longer than the gap limit.
    void integratesDaysFromReadings_data() {
        QTest::addColumn<QList<Feed>>("feeds");
        QTest::addColumn<QList<DaySummary>>("expected"); // energy, charge, covered s, gaps
        const QDate d(2026, 6, 10);
        const auto constant = [](double p, double i) { return [p, i](qint64) { return std::pair{p, i}; }; };
        auto day = [](QDate date, double cWh, double dWh, double cAh, double dAh, qint64 covered, int gaps) {
            DaySummary s;
            s.day = date;
            s.chargedWh = cWh;
            s.dischargedWh = dWh;
            s.chargedAh = cAh;
            s.dischargedAh = dAh;
            s.coveredSeconds = covered;
            s.gaps = gaps;
            return s;
        };
        QTest::newRow("an hour charging at 1 kW")
            << QList<Feed>{{at(d, QTime(12, 0)), at(d, QTime(13, 0)) + 1, 4, constant(1000, 20)}}
            << QList<DaySummary>{day(d, 1000, 0, 20, 0, 3600, 0)};
        QTest::newRow("across midnight")
            << QList<Feed>{{at(d, QTime(23, 30)), at(d.addDays(1), QTime(0, 30)) + 1, 4,
                            constant(-2000, -40)}}
            << QList<DaySummary>{day(d, 0, 1000, 0, 20, 1800, 0), day(d.addDays(1), 0, 1000, 0, 20, 1800, 0)};
        // 29 March 2026: clocks go forward at 02:00, the day has 23 hours.
        QTest::newRow("a day of 23 hours")
            << QList<Feed>{{at(QDate(2026, 3, 29), QTime(0, 0)), at(QDate(2026, 3, 30), QTime(0, 0)) + 1, 4,
                            constant(100, 2)}}
            << QList<DaySummary>{day(QDate(2026, 3, 29), 2300, 0, 46, 0, 23 * 3600, 0),
                                 day(QDate(2026, 3, 30), 0, 0, 0, 0, 0, 0)};
        // Charging then discharging: the line between the two readings either side crosses zero.
        QTest::newRow("charge then discharge")
            << QList<Feed>{{at(d, QTime(8, 0)), at(d, QTime(10, 0)) + 1, 4,
                            [t0 = at(d, QTime(9, 0))](qint64 t) {
                                return t < t0 ? std::pair{500.0, 10.0} : std::pair{-500.0, -10.0};
                            }}}
            // The two readings either side of 09:00 are 4 s apart: a triangle of 2 s on each side.
            << QList<DaySummary>{day(d, (500.0 * 3596 + 500) / 3600, (500.0 + 500 * 3600) / 3600,
                                     (500.0 * 3596 + 500) / 3600 / 50, (500.0 + 500 * 3600) / 3600 / 50, 7200,
                                     0)};
        QTest::newRow("a pause of a minute is not bridged")
            << QList<Feed>{{at(d, QTime(12, 0)), at(d, QTime(12, 30)) + 1, 4, constant(1200, 24)},
                           {at(d, QTime(12, 31)), at(d, QTime(13, 1)) + 1, 4, constant(1200, 24)}}
            << QList<DaySummary>{day(d, 1200, 0, 24, 0, 3600, 1)};
        // A module whose data change every 30 s: after three spacings its pace is known and
        // bridged; an hour without readings stays a gap.
        QTest::newRow("data every 30 s")
            << QList<Feed>{{at(d, QTime(12, 0)), at(d, QTime(13, 0)) + 1, 30, constant(3600, 72)},
                           {at(d, QTime(14, 0)), at(d, QTime(15, 0)) + 1, 30, constant(3600, 72)}}
            << QList<DaySummary>{day(d, 3600 * 2 - 90, 0, 72 * 2 - 1.8, 0, 7200 - 90, 3 + 1)};
        // In readings every 4 s, a pause of 15 s is bridged, one of 16 s is not.
        QTest::newRow("a pause of 15 s")
            << QList<Feed>{{at(d, QTime(12, 0)), at(d, QTime(12, 30)) + 1, 4, constant(600, 12)},
                           {at(d, QTime(12, 30)) + 15, at(d, QTime(13, 0)) + 16, 4, constant(600, 12)}}
            << QList<DaySummary>{day(d, 600 * 3615.0 / 3600, 0, 12 * 3615.0 / 3600, 0, 3615, 0)};
        QTest::newRow("a pause of 16 s")
            << QList<Feed>{{at(d, QTime(12, 0)), at(d, QTime(12, 30)) + 1, 4, constant(600, 12)},
                           {at(d, QTime(12, 30)) + 16, at(d, QTime(13, 0)) + 17, 4, constant(600, 12)}}
            << QList<DaySummary>{day(d, 600, 0, 12, 0, 3600, 1)};
    }
    void integratesDaysFromReadings() {
        QFETCH(QList<Feed>, feeds);
        QFETCH(QList<DaySummary>, expected);
        IntegrationOptions options;
        options.zone = kBerlin;
        DayIntegrator integrator(options);
        for (const Feed& f : feeds)
            feed(integrator, f);
        const QList<DaySummary> days = integrator.days().values();
        QCOMPARE(days.size(), expected.size());
        for (int i = 0; i < days.size(); ++i) {
            const DaySummary& got = days.at(i);
            const DaySummary& want = expected.at(i);
            QCOMPARE(got.day, want.day);
            QVERIFY2(
                std::abs(got.chargedWh - want.chargedWh) < 1e-6 * std::max(1.0, want.chargedWh),
                qPrintable(
                    QStringLiteral("charged %1 Wh, expected %2").arg(got.chargedWh).arg(want.chargedWh)));
            QVERIFY2(std::abs(got.dischargedWh - want.dischargedWh) < 1e-6 * std::max(1.0, want.dischargedWh),
                     qPrintable(QStringLiteral("discharged %1 Wh, expected %2")
                                    .arg(got.dischargedWh)
                                    .arg(want.dischargedWh)));
            QVERIFY(std::abs(got.chargedAh - want.chargedAh) < 1e-6 * std::max(1.0, want.chargedAh));
            QVERIFY(std::abs(got.dischargedAh - want.dischargedAh) < 1e-6 * std::max(1.0, want.dischargedAh));
            QCOMPARE(got.coveredSeconds, want.coveredSeconds);
            QCOMPARE(got.gaps, want.gaps);
        }
    }

    // A reading no later than the last one (the same reply seen twice, a stale one) adds nothing.
    void ignoresReadingsOutOfOrder() {
        DayIntegrator integrator;
        const qint64 t0 = at(QDate(2026, 6, 10), QTime(12, 0));
        for (qint64 t : {t0, t0 + 4, t0 + 4, t0 + 2, t0 + 8}) {
            EnergyPoint p;
            p.time = t;
            p.powerW = 3600;
            integrator.add(p);
        }
        QCOMPARE(integrator.days().first().chargedWh, 8.0);
        QCOMPARE(integrator.days().first().coveredSeconds, qint64(8));
    }

    // Only readings in the band above 95 % count for the cells at the top of charge, each against
    // the mean of the pack; those above the band are kept apart, as the pack standing full.
    void keepsTheCellsAtTheTopOfCharge() {
        IntegrationOptions options;
        options.zone = kBerlin;
        DayIntegrator integrator(options);
        const qint64 t0 = at(QDate(2026, 6, 10), QTime(14, 0));
        const std::vector<std::pair<double, std::vector<double>>> readings{
            {90, {3.300, 3.310, 3.290, 3.300}},  // below the top: ignored
            {98, {3.500, 3.500, 3.300, 3.500}},  // above the band: mean 3.450: +50, +50, -150, +50
            {100, {3.500, 3.520, 3.480, 3.500}}, // above the band: 0, +20, -20, 0
            {96, {3.400, 3.410, 3.380, 3.410}},  // mean 3.400: 0, +10, -20, +10
            {97, {3.450, 3.450, 3.420, 3.480}},  // mean 3.450: 0, 0, -30, +30
            {96, {3.4, kNaN, 3.4, 3.4}},         // a missing cell: ignored
        };
        for (size_t i = 0; i < readings.size(); ++i) {
            EnergyPoint p;
            p.time = t0 + qint64(i) * 4;
            p.soc = readings[i].first;
            p.cells = readings[i].second.data();
            p.cellCount = int(readings[i].second.size());
            integrator.add(p);
        }
        const DaySummary day = integrator.days().first();
        QCOMPARE(day.topCount, 2);
        const std::vector<double> mean = *day.topDeviationMv();
        const std::vector<double> expected{0, 5, -25, 20};
        for (size_t c = 0; c < expected.size(); ++c)
            QVERIFY2(std::abs(mean[c] - expected[c]) < 1e-6, qPrintable(QString::number(mean[c])));
        QCOMPARE(day.fullCount, 2);
        const std::vector<double> full = *day.fullDeviationMv();
        const std::vector<double> expectedFull{25, 35, -85, 25};
        for (size_t c = 0; c < expectedFull.size(); ++c)
            QVERIFY2(std::abs(full[c] - expectedFull[c]) < 1e-6, qPrintable(QString::number(full[c])));
    }

    // The weakest cell is the one furthest from the pack; its trend is the slope over the days,
    // in words away from or towards the pack.
    void namesTheWeakestCell_data() {
        QTest::addColumn<QList<DaySummary>>("days");
        QTest::addColumn<int>("cell");
        QTest::addColumn<QString>("text");
        const QDate d(2026, 6, 1);
        QList<DaySummary> drifting;
        for (int i = 0; i < 15; ++i) // cell 3 falls 1 mV a day, cell 4 sits further out but stays
            drifting << topDay(d.addDays(i), {4, 0, -4.0 - i, 25});
        QTest::newRow("drifting away")
            << drifting << 3
            << QStringLiteral("Cell 3 sits 18 mV below the pack at full charge, 7 mV "
                              "further each week.");
        QList<DaySummary> recovering;
        for (int i = 0; i < 8; ++i)
            recovering << topDay(d.addDays(2 * i), {0, 30.0 - 2 * i, -15, -15.0});
        QTest::newRow("coming back, days apart")
            << recovering << 2
            << QStringLiteral("Cell 2 sits 16 mV above the pack at full charge, 7 mV closer each week.");
        QList<DaySummary> barely{topDay(d, {0, -20, 20}), topDay(d.addDays(3), {0, -24, 23})};
        QTest::newRow("moved under 5 mV: the furthest out")
            << barely << 2
            << QStringLiteral("Cell 2 sits 24 mV below the pack at full charge, 9 mV further each week.");
        QTest::newRow("one day only") << QList<DaySummary>{topDay(d, {1, -9, 8})} << 2
                                      << QStringLiteral("Cell 2 sits 9 mV below the pack at full charge.");
        QList<DaySummary> steady{topDay(d, {12, -12}), topDay(d.addDays(7), {12.2, -12.2})};
        QTest::newRow("steady")
            << steady << 1
            << QStringLiteral("Cell 1 sits 12 mV above the pack at full charge, steady from week to week.");
        QTest::newRow("all close") << QList<DaySummary>{topDay(d, {0.2, -0.3, 0.1})} << 2
                                   << QStringLiteral("All cells sit within 1 mV of the pack at full charge.");
        // The latest day decides the count of cells; days of another count stay out of the trend.
        QTest::newRow("pack rebuilt")
            << QList<DaySummary>{topDay(d, {50, -50}), topDay(d.addDays(1), {1, -6, 5})} << 2
            << QStringLiteral("Cell 2 sits 6 mV below the pack at full charge.");
        // A backup bank kept full all day never passes through the band: its cells are judged
        // from the readings above it. Where any day has a reading in the band, only those count.
        QList<DaySummary> floating;
        for (int i = 0; i < 8; ++i)
            floating << fullDay(d.addDays(i), {2, -6.0 - i, 2, 2});
        QTest::newRow("kept full: above the band")
            << floating << 2
            << QStringLiteral("Cell 2 sits 13 mV below the pack at full charge, 7 mV further each week.");
        QList<DaySummary> mixed = floating;
        mixed[3].topCount = 1;
        mixed[3].topDeviationSumMv = {-9, 3, 3, 3};
        QTest::newRow("one day in the band: the band alone")
            << mixed << 1 << QStringLiteral("Cell 1 sits 9 mV below the pack at full charge.");
        DaySummary plain;
        plain.day = d;
        plain.chargedWh = 1000;
        QTest::newRow("never full") << QList<DaySummary>{plain} << 0
                                    << QStringLiteral(
                                           "No reading at full charge (above 95 %) in the last 30 days.");
    }
    void namesTheWeakestCell() {
        QFETCH(QList<DaySummary>, days);
        QFETCH(int, cell);
        QFETCH(QString, text);
        const CellHealth health = cellHealthOf(days);
        QCOMPARE(health.weakestCell, cell);
        QCOMPARE(health.aboveBand, QByteArray(QTest::currentDataTag()).startsWith("kept full"));
        QCOMPARE(describeCellHealth(health, QLocale::c()), text);
    }

    void countsEquivalentCyclesPerMonth() {
        auto day = [](QDate date, double dAh, double capacity) {
            DaySummary s;
            s.day = date;
            s.dischargedAh = dAh;
            s.capacityAh = capacity;
            return s;
        };
        const QList<DaySummary> days{day(QDate(2026, 5, 30), 140, 280), day(QDate(2026, 5, 31), 280, kNaN),
                                     day(QDate(2026, 6, 1), 100, 200), day(QDate(2026, 6, 2), 50, 200)};
        const Cycles c = cyclesOf(days, 280);
        QCOMPARE(c.total, 0.5 + 1 + 0.5 + 0.25);
        QCOMPARE(c.perMonth.size(), 2);
        QCOMPARE(c.perMonth.at(0), (std::pair{QDate(2026, 5, 1), 1.5}));
        QCOMPARE(c.perMonth.at(1), (std::pair{QDate(2026, 6, 1), 0.75}));
        QCOMPARE(cyclesOf(days.mid(1, 1), kNaN).total, 0.0); // no capacity known: none counted
    }

    // The bank adds its batteries' days; a day is as covered as its least covered battery, and
    // not at all when one battery has no summary for it.
    void sumsTheBank() {
        auto day = [](QDate date, double wh, qint64 covered) {
            DaySummary s;
            s.day = date;
            s.chargedWh = wh;
            s.coveredSeconds = covered;
            return s;
        };
        const QDate d(2026, 6, 1);
        const QList<DaySummary> bank =
            bankDays({{day(d, 100, 86400), day(d.addDays(1), 200, 80000)}, {day(d.addDays(1), 50, 86400)}});
        QCOMPARE(bank.size(), 2);
        QCOMPARE(bank.at(0).chargedWh, 100.0);
        QCOMPARE(bank.at(0).coveredSeconds, qint64(0));
        QCOMPARE(bank.at(1).chargedWh, 250.0);
        QCOMPARE(bank.at(1).coveredSeconds, qint64(80000));

        const QList<DaySummary> filled = fillDays({day(d.addDays(1), 1, 1)}, d, d.addDays(2));
        QCOMPARE(filled.size(), 3);
        QCOMPARE(filled.at(0).coveredSeconds, qint64(0));
        QCOMPARE(filled.at(1).chargedWh, 1.0);
        QCOMPARE(filled.at(2).day, d.addDays(2));
    }

    void describesADay_data() {
        QTest::addColumn<DaySummary>("day");
        QTest::addColumn<QString>("text");
        DaySummary full;
        full.day = QDate(2026, 6, 1);
        full.chargedWh = 12346;
        full.dischargedWh = 987;
        full.coveredSeconds = 86400;
        QTest::newRow("whole day") << full
                                   << QStringLiteral(
                                          "Monday, 1 June 2026\nCharged 12.35 kWh\nDischarged 0.99 kWh");
        DaySummary part = full;
        part.coveredSeconds = 5 * 3600 + 7 * 60 + 30;
        QTest::newRow("partly covered")
            << part
            << QStringLiteral("Monday, 1 June 2026\nCharged 12.35 kWh\nDischarged 0.99 kWh\nReadings cover 5 "
                              "h 07 min of the day");
        DaySummary none;
        none.day = full.day;
        QTest::newRow("no readings") << none << QStringLiteral("Monday, 1 June 2026\nNo readings");
    }
    void describesADay() {
        QFETCH(DaySummary, day);
        QFETCH(QString, text);
        QCOMPARE(dayText(day, QLocale::c()), text);
    }

    // The store keeps the summaries whole (cells included), replaces a day written again, sums the
    // days before a date and forgets a cleared battery's days.
    void storesDaySummaries() {
        QTemporaryDir dir;
        history::HistoryStore store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("h.sqlite"))));
        DaySummary a = topDay(QDate(2026, 6, 1), {1.5, -2.25, 0.75}, 3);
        a.chargedWh = 4000;
        a.dischargedWh = 3000;
        a.dischargedAh = 70;
        a.capacityAh = 280;
        a.coveredSeconds = 86000;
        a.gaps = 2;
        a.fullCount = 2;
        a.fullDeviationSumMv = {30, -60, 30};
        DaySummary b;
        b.day = QDate(2026, 6, 2);
        b.dischargedWh = 500;
        b.dischargedAh = 10;
        QVERIFY(
            store.write({}, {{QStringLiteral("A"), a}, {QStringLiteral("A"), b}, {QStringLiteral("B"), b}}));
        b.dischargedAh = 14; // written again: replaced
        QVERIFY(store.write({}, {{QStringLiteral("A"), b}}));

        const auto read = store.readDays(QStringLiteral("A"), QDate(2026, 5, 1), QDate(2026, 7, 1));
        QVERIFY(read);
        QCOMPARE(read->size(), 2);
        QCOMPARE(read->at(0), a);
        QVERIFY(std::isnan(read->at(1).capacityAh));
        QCOMPARE(read->at(1).dischargedAh, 14.0);
        QCOMPARE(store.readDays(QStringLiteral("A"), QDate(2026, 6, 2), QDate(2026, 6, 2))->size(), 1);

        const auto totals = store.dayTotals(QStringLiteral("A"), QDate(2026, 6, 3));
        QVERIFY(totals);
        QCOMPARE(totals->dischargedWh, 3500.0);
        QCOMPARE(totals->cycles, 0.25); // the second day has no capacity
        QCOMPARE(store.dayTotals(QStringLiteral("A"), QDate(2026, 6, 2))->dischargedAh, 70.0);

        QVERIFY(store.clear(QStringLiteral("A")));
        QCOMPARE(store.readDays(QStringLiteral("A"), QDate(2026, 5, 1), QDate(2026, 7, 1))->size(), 0);
        QCOMPARE(store.readDays(QStringLiteral("B"), QDate(2026, 5, 1), QDate(2026, 7, 1))->size(), 1);
    }

    // The recorder integrates what the hub publishes, writes the days with the samples, keeps the
    // board up to date, and a new recorder on the same file adds to the day instead of starting
    // it over.
    void recorderKeepsTheDays() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.sqlite"));
        const QString code = QStringLiteral("BAT1");
        const QDate d(2026, 6, 10);
        IntegrationOptions options;
        options.zone = kBerlin;
        const QList<double> full{3.45, 3.45, 3.43, 3.49}; // mean 3.455: cell 4 is furthest
        auto run = [&](qint64 from, int count, double power) -> BatteryInsight {
            ReadingHub hub;
            InsightBoard board;
            history::HistoryRecorder recorder(path, hub);
            recorder.setInsightBoard(&board);
            recorder.setIntegrationOptions(options);
            QSignalSpy changed(&board, &InsightBoard::changed);
            for (int i = 0; i < count; ++i)
                hub.publish({reading(code, from + i * 4, power, power / 50, 96, full)});
            QCoro::waitFor(recorder.flush());
            QCoreApplication::processEvents();
            const BatteryInsight* insight = board.find(code);
            if (changed.count() < 1 || !insight || !insight->today)
                return {};
            return *insight;
        };
        // 23:00 to midnight charging 3.6 kW, then an hour into the next day.
        const qint64 t0 = at(d, QTime(23, 0));
        BatteryInsight first = run(t0, 900 + 901, 3600);
        QVERIFY(first.today);
        QCOMPARE(first.today->day, d.addDays(1));
        QVERIFY(std::abs(first.today->chargedWh - 3600) < 1e-6);
        QVERIFY(std::abs(first.totalChargedWh - 7200) < 1e-6);
        QCOMPARE(first.cells.weakestCell, 4);
        QCOMPARE(first.cells.daysSeen, 2);
        // A later start the same day (after a pause) adds to that day.
        BatteryInsight second = run(t0 + 7200 + 600, 451, -3600);
        QVERIFY(second.today);
        QVERIFY(std::abs(second.today->chargedWh - 3600) < 1e-6);
        QVERIFY(std::abs(second.today->dischargedWh - 1800) < 1e-6);
        QCOMPARE(second.today->gaps, 0); // the pause lies between two processes: not counted as one
        QVERIFY2(std::abs(second.totalChargedWh - 7200) < 1e-6,
                 qPrintable(QString::number(second.totalChargedWh)));
        QVERIFY(std::abs(second.totalDischargedAh - 36) < 1e-6);
        QVERIFY(std::abs(second.cycles - 36.0 / 280) < 1e-9);

        history::HistoryStore store;
        QVERIFY(store.open(path));
        const auto days = store.readDays(code, d, d.addDays(1));
        QVERIFY(days);
        QCOMPARE(days->size(), 2);
        QCOMPARE(days->at(0).coveredSeconds, qint64(3600));
        QCOMPARE(days->at(1).coveredSeconds, qint64(3600 + 1800));
        QCOMPARE(days->at(1).capacityAh, 280.0);
    }

    // A file recorded before it kept day summaries: its samples' days are worked out once when
    // the recorder starts on it, from the minutes the history holds.
    void daysOfOlderSamplesAreWorkedOut() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.sqlite"));
        const QTimeZone zone = QTimeZone::systemTimeZone();
        const QDate day = QDate::currentDate().addDays(-3);
        const qint64 from = QDateTime(day, QTime(0, 0), zone).toSecsSinceEpoch();
        {
            history::HistoryStore store;
            QVERIFY(store.open(path));
            QList<history::Sample> samples;
            for (qint64 t = from; t < from + 6 * 3600; t += 20) {
                if (t >= from + 3600 && t < from + 3600 + 300)
                    continue; // five minutes without readings
                history::Sample s;
                s.uniqueCode = QStringLiteral("OLD");
                s.time = t;
                s.values.assign(history::kFigureCount, kNaN);
                s.values[size_t(history::Figure::power)] = 1200;
                s.values[size_t(history::Figure::current)] = 24;
                samples.append(s);
            }
            QVERIFY(store.write(samples));
            QVERIFY(
                store.rollUp(QDateTime::currentSecsSinceEpoch(), history::Retention{})); // packed, as by now
        }
        ReadingHub hub;
        history::HistoryRecorder recorder(path, hub);
        QCoro::waitFor(recorder.flush());
        history::HistoryStore store;
        QVERIFY(store.open(path));
        const auto days = store.readDays(QStringLiteral("OLD"), day.addDays(-1), day.addDays(1));
        QVERIFY(days);
        QCOMPARE(days->size(), 1);
        const DaySummary& d = days->first();
        QCOMPARE(d.day, day);
        const qint64 covered = 6 * 3600 - 300 - 2; // each run of minutes up to its last one's last second
        QCOMPARE(d.coveredSeconds, covered);
        QCOMPARE(d.gaps, 1);
        QVERIFY2(std::abs(d.chargedWh - 1200.0 * double(covered) / 3600) < 1e-6,
                 qPrintable(QString::number(d.chargedWh)));
        QVERIFY(std::abs(d.chargedAh - 24.0 * double(covered) / 3600) < 1e-6);
        // Worked out once: a second start finds the days there and leaves them as they are.
        DaySummary marked;
        marked.day = d.day;
        marked.chargedWh = 1;
        QVERIFY(store.write({}, {{QStringLiteral("OLD"), marked}}));
        {
            history::HistoryRecorder again(path, hub);
            QCoro::waitFor(again.flush());
        }
        QCOMPARE(store.readDays(QStringLiteral("OLD"), day, day)->first().chargedWh, 1.0);
    }
};

QTEST_GUILESS_MAIN(TestDayInsights)
#include "test_day_insights.moc"
