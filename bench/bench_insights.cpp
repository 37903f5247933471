// Energy and cell health for 20 batteries of 16 cells: what the insights of 30 days cost to compute
// from the history file (the day summaries of every battery read, the bank summed, each battery's
// cycles and weakest cell worked out), side by side with the floor of reading the same rows bare;
// and what keeping the days up to date costs the history's thread per cycle of readings.
#include "core/history/history_store.h"
#include "core/insights/insights.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace insights;

namespace {

constexpr int kBatteries = 20;
constexpr int kCells = 16;
constexpr int kDays = 30;
constexpr qint64 kPoll = 4; // seconds between readings

QString codeOf(int b) {
    return QStringLiteral("%1").arg(20240000 + b);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A day of charge and discharge with cells that sit apart at the top of charge.
struct Battery {
    DayIntegrator integrator;
    std::vector<double> cells = std::vector<double>(kCells);
    EnergyPoint at(int b, qint64 t, qint64 start) {
        const double phase = double(t % 86400) / 86400.0 * 2 * M_PI + b;
        EnergyPoint p;
        p.time = t;
        p.soc = 50 + 48 * std::sin(phase);
        p.currentA = 40 * std::cos(phase);
        p.powerW = p.currentA * 52;
        p.capacityAh = 280;
        for (int c = 0; c < kCells; ++c)
            cells[size_t(c)] = 3.3 + p.soc / 1000 + 0.001 * ((c * 7 + b) % 11) -
                               (c == 6 ? 0.0005 * double(t - start) / 86400 : 0); // cell 7 drifts
        p.cells = cells.data();
        p.cellCount = kCells;
        return p;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    history::HistoryStore store;
    if (!store.open(path)) {
        std::fprintf(stderr, "cannot open the history file\n");
        return 1;
    }
    IntegrationOptions options;
    options.zone = QTimeZone::utc();
    const QDate today(2026, 12, 16);
    const qint64 start = QDateTime(today.addDays(-(kDays - 1)), QTime(0, 0), options.zone).toSecsSinceEpoch();
    const qint64 end = QDateTime(today, QTime(12, 0), options.zone).toSecsSinceEpoch();

    // 30 days of readings every 4 s through the same integration the recorder runs, one day's
    // summaries written at its end.
    std::vector<Battery> batteries(kBatteries, Battery{DayIntegrator(options)});
    QElapsedTimer integrating;
    qint64 integrateNs = 0, cycles = 0;
    QList<history::StoredDay> pending;
    for (qint64 t = start; t < end; t += kPoll) {
        integrating.start();
        for (int b = 0; b < kBatteries; ++b)
            batteries[size_t(b)].integrator.add(batteries[size_t(b)].at(b, t, start));
        integrateNs += integrating.nsecsElapsed();
        ++cycles;
        if ((t - start) % 86400 == 86400 - kPoll || t + kPoll >= end) {
            for (int b = 0; b < kBatteries; ++b) {
                for (const DaySummary& d : batteries[size_t(b)].integrator.days())
                    pending.append({codeOf(b), d});
                batteries[size_t(b)].integrator.dropBefore(batteries[size_t(b)].integrator.days().lastKey());
            }
            if (!store.write({}, pending)) {
                std::fprintf(stderr, "cannot write the day summaries\n");
                return 1;
            }
            pending.clear();
        }
    }
    std::printf("kept up to date: integrating one cycle of %d readings (%d cells each) costs %.1f us on the "
                "history's thread (%lld cycles)\n",
                kBatteries, kCells, double(integrateNs) / 1000.0 / double(cycles), cycles);
    store.close();

    // The insights of 30 days, from a connection opened for them (as a page opens its own).
    std::vector<double> computeMs, floorMs;
    QString weakest;
    for (int round = 0; round < 15; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            history::HistoryStore reader;
            if (!reader.open(path))
                return 1;
            QList<QList<DaySummary>> all;
            double cyclesTotal = 0;
            for (int b = 0; b < kBatteries; ++b) {
                const auto days = reader.readDays(codeOf(b), today.addDays(-(kDays - 1)), today);
                const auto totals = reader.dayTotals(codeOf(b), today.addDays(-(kDays - 1)));
                if (!days || !totals)
                    return 1;
                const QList<DaySummary> filled = fillDays(*days, today.addDays(-(kDays - 1)), today);
                cyclesTotal += totals->cycles + cyclesOf(*days, 280).total;
                const CellHealth health = cellHealthOf(*days);
                if (b == 0)
                    weakest = describeCellHealth(health);
                all.append(filled);
            }
            const QList<DaySummary> bank = bankDays(all);
            if (bank.size() != kDays || !(cyclesTotal > 0))
                return 1;
        }
        computeMs.push_back(double(timer.nsecsElapsed()) / 1e6);

        // The floor: the same rows read bare over a connection opened for them.
        timer.start();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
            db.setDatabaseName(path);
            if (!db.open())
                return 1;
            QSqlQuery q(db);
            q.setForwardOnly(true);
            qint64 rows = 0;
            q.exec(QStringLiteral("SELECT * FROM day_summary"));
            while (q.next())
                rows += q.value(1).toLongLong() > 0 ? 1 : 0;
            if (rows != qint64(kBatteries) * kDays)
                return 1;
        }
        QSqlDatabase::removeDatabase(QStringLiteral("floor"));
        floorMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf(
        "30 days of energy and cell health for %d batteries x %d cells from the history: median %.2f ms "
        "(target <= 100); floor (the same rows read bare) %.2f ms\n",
        kBatteries, kCells, median(computeMs), median(floorMs));
    std::printf("  battery 1: %s\n", qPrintable(weakest));
    return 0;
}
