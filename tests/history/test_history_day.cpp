#include "core/history/chart_data.h"
#include "support/battery_configs.h"
#include "support/simulated_span.h"

#include <QTest>

using namespace history;

namespace {

// The largest rise (a later point above an earlier one) and the largest fall along a line.
struct Swing {
    double rise = 0, fall = 0;
};
Swing swingOf(const QList<QPointF>& line) {
    Swing s;
    double lo = INFINITY, hi = -INFINITY;
    for (const QPointF& p : line) {
        s.rise = std::max(s.rise, p.y() - lo);
        s.fall = std::max(s.fall, hi - p.y());
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
    }
    return s;
}

} // namespace

// The app's recording path over simulated hours: the dashboard's poller against the simulator
// with its clock running fast, the history recorder keeping every reading, then the detail
// page's chart data over the span. The night's discharge and the morning's charge must both be
// there, for the battery and for every cell.
class TestHistoryDay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fastDayHoldsChargeAndDischargeForEveryCell() {
        QTemporaryDir dir;
        SimWorld world;
        world.historyPath = dir.filePath(QStringLiteral("history.sqlite"));
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.batteries = 1;
        config.cellCount = 16;
        config.siteZone = QTimeZone::utc();
        // From the small hours (the night's load) to the early afternoon (the sun's charge).
        config.startTime = QDateTime(QDate(2026, 12, 14), QTime(3, 0), QTimeZone::utc());
        const Result<void> started = world.start(config);
        QVERIFY2(started, qPrintable(started ? QString() : started.error()));
        const QString code = world.sim->batteryCodes().first();
        world.storeBatteries({savedBattery(code, QStringLiteral("Bank"))});
        world.env->history()->setRawSeconds(qint64(5) * 365 * 86400);

        SimulatedSpan span;
        span.seconds = 11 * 3600;
        span.pollPeriod = std::chrono::milliseconds(40);
        span.clockStep = std::chrono::milliseconds(10);
        span.speed = 600.0 / 0.04; // ten simulated minutes a cycle
        const QDateTime end = runSimulatedSpan(world, span);
        QCOMPARE(world.env->history()->lastError(), QString());

        HistoryStore store;
        QVERIFY(store.open(*world.historyPath));
        const Result<ChartData> day = loadChartData(store, code, ChartRange::day, end.toSecsSinceEpoch());
        QVERIFY2(day, qPrintable(day ? QString() : day.error()));
        // Readings all along the span, stamped with the simulated time.
        QVERIFY2(day->soc.size() >= 40, qPrintable(QString::number(day->soc.size())));
        QVERIFY(day->soc.first().x() <= double(config.startTime.addSecs(1800).toMSecsSinceEpoch()));
        QVERIFY(day->soc.last().x() >= double(end.addSecs(-1800).toMSecsSinceEpoch()));

        const Swing soc = swingOf(day->soc);
        QVERIFY2(soc.rise > 5 && soc.fall > 2,
                 qPrintable(QStringLiteral("soc %1 up, %2 down").arg(soc.rise).arg(soc.fall)));
        double lowest = INFINITY, highest = -INFINITY;
        for (const QPointF& p : day->power) {
            lowest = std::min(lowest, p.y());
            highest = std::max(highest, p.y());
        }
        QVERIFY2(lowest < -100 && highest > 100,
                 qPrintable(QStringLiteral("power %1..%2").arg(lowest).arg(highest)));
        QCOMPARE(day->cells.size(), 16);
        for (qsizetype c = 0; c < day->cells.size(); ++c) {
            QCOMPARE(day->cells[c].size(), day->soc.size());
            const Swing cell = swingOf(day->cells[c]);
            QVERIFY2(
                cell.rise > 0.02 && cell.fall > 0.01,
                qPrintable(
                    QStringLiteral("cell %1: %2 V up, %3 V down").arg(c + 1).arg(cell.rise).arg(cell.fall)));
        }
        QCOMPARE(day->spread.size(), day->soc.size());
    }
};

QTEST_GUILESS_MAIN(TestHistoryDay)
#include "test_history_day.moc"
