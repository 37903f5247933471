// The history's costs for 20 batteries of 16 cells polled every 4 s: recording one cycle (on the
// event loop and in total), the file's size after a year (filled by a generator in the tiers'
// steady state: 7 days raw, 83 days of minutes, 275 days of quarter hours), and the time to load
// and draw one battery's year chart.
#include "core/history/history_recorder.h"
#include "ui/history/history_chart_view.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace history;

namespace {

constexpr int kBatteries = 20;
constexpr int kCells = 16;

QString codeOf(int b) {
    return QStringLiteral("%1").arg(20240000 + b);
}

// Plausible figures that move with time, with the noise of a real measurement and at the
// resolution the BMS reports (whole percent, 10 mV, 10 mA, 0.1 W, 0.1 degree, 1 mV per cell), so
// that the values do not compress unrealistically.
double noise(int b, qint64 t, int channel) { // in [-1, 1], repeatable
    quint64 x = quint64(t) * 0x9E3779B97F4A7C15ull ^ quint64(b * 131 + channel) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return double(x % 2001) / 1000.0 - 1.0;
}

double rounded(double v, double step) {
    return std::round(v / step) * step;
}

std::vector<double> valuesAt(int b, qint64 t) {
    const double phase = double(t % 86400) / 86400.0 * 2 * M_PI + b;
    const double soc = 50 + 40 * std::sin(phase);
    const double voltage = 52 + soc / 50.0 + 0.02 * noise(b, t, 1);
    const double current = 20 * std::cos(phase) + 0.5 * noise(b, t, 2);
    std::vector<double> v{rounded(soc, 1),
                          rounded(voltage, 0.01),
                          rounded(current, 0.01),
                          rounded(voltage * current, 0.1),
                          rounded(21 + std::sin(phase) + 0.1 * noise(b, t, 3), 0.1),
                          rounded(22.5 + 0.1 * noise(b, t, 4), 0.1),
                          rounded(30 + std::cos(phase) + 0.1 * noise(b, t, 5), 0.1)};
    for (int c = 0; c < kCells; ++c)
        v.push_back(rounded(3.25 + soc / 1000.0 + 0.002 * noise(b, t, 10 + c), 0.001));
    return v;
}

QJsonObject figuresAt(int b, qint64 t) {
    const std::vector<double> v = valuesAt(b, t);
    QJsonObject f;
    for (int i = 0; i < kFigureCount; ++i)
        f.insert(figureKey(Figure(i)), v[size_t(i)]);
    for (int c = 0; c < kCells; ++c)
        f.insert(QStringLiteral("cell_voltage_%1").arg(c + 1), v[size_t(kFigureCount + c)]);
    f.insert(QStringLiteral("cell_count"), kCells);
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

Aggregate bucketAt(int b, qint64 t, qint64 step) {
    Aggregate a;
    a.time = t;
    a.count = step / 4;
    a.mean = valuesAt(b, t);
    a.min = a.mean;
    a.max = a.mean;
    for (size_t i = 0; i < a.mean.size(); ++i) {
        a.min[i] -= 0.01 * std::abs(a.mean[i]);
        a.max[i] += 0.01 * std::abs(a.mean[i]);
    }
    return a;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    QTemporaryDir dir;
    const qint64 now = QDateTime::currentSecsSinceEpoch() / 900 * 900;

    // 1. Recording: the cost on the event loop (turning readings into samples and queueing
    // them) and the whole cost including the worker's transaction.
    {
        ReadingHub hub;
        HistoryRecorder recorder(dir.filePath(QStringLiteral("record.sqlite")), hub);
        std::vector<double> onLoop, total;
        for (int cycle = 0; cycle < (quick ? 20 : 200); ++cycle) {
            QList<BatteryReading> readings;
            const qint64 t = now + cycle * 4;
            for (int b = 0; b < kBatteries; ++b) {
                BatteryReading r;
                r.uniqueCode = codeOf(b);
                r.receivedAt = QDateTime::fromSecsSinceEpoch(t);
                r.dataTime = r.receivedAt;
                r.figures = figuresAt(b, t);
                readings.append(r);
            }
            QElapsedTimer timer;
            timer.start();
            hub.publish(readings);
            onLoop.push_back(double(timer.nsecsElapsed()) / 1e6);
            QCoro::waitFor(recorder.flush());
            total.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("record one cycle (20 x 16 cells): on the event loop median %.3f ms (target <= 0.5), "
                    "in total with the write median %.2f ms\n",
                    median(onLoop), median(total));
    }

    // 2. A year's file in steady state.
    const QString yearPath = dir.filePath(QStringLiteral("year.sqlite"));
    {
        HistoryStore store;
        if (!store.open(yearPath)) {
            std::fprintf(stderr, "cannot open the file\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        const qint64 rawDays = quick ? 1 : 7;
        for (int b = 0; b < kBatteries; ++b) {
            QList<Aggregate> minutes;
            for (qint64 t = now - 90 * 86400; t < now - 7 * 86400; t += 60)
                minutes.append(bucketAt(b, t, 60));
            (void)store.writeTier(codeOf(b), Tier::minute, minutes);
            QList<Aggregate> quarters;
            for (qint64 t = now - 365 * 86400; t < now - 90 * 86400; t += 900)
                quarters.append(bucketAt(b, t, 900));
            (void)store.writeTier(codeOf(b), Tier::quarter, quarters);
        }
        // The raw days hour by hour, each hour followed by the roll-up that packs it, as the
        // recorder's worker does in the background, so the file is in its steady state.
        for (qint64 hour = now - rawDays * 86400; hour < now; hour += 3600) {
            QList<Sample> batch;
            for (qint64 t = hour; t < hour + 3600; t += 4)
                for (int b = 0; b < kBatteries; ++b)
                    batch.append(Sample{codeOf(b), t, valuesAt(b, t)});
            (void)store.write(batch);
            if (const Result<void> packed = store.rollUp(hour + 3600, Retention{}); !packed) {
                std::fprintf(stderr, "%s\n", qPrintable(packed.error()));
                return 1;
            }
        }
        store.close();
        HistoryStore reopen;
        (void)reopen.open(yearPath); // checkpoints the WAL on close
        reopen.close();
        const double mb = double(QFileInfo(yearPath).size()) / (1024.0 * 1024.0);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sizes"));
            db.setDatabaseName(yearPath);
            QSqlQuery q(db);
            if (db.open() &&
                q.exec(QStringLiteral("SELECT tier, sum(rows), sum(length(data)), sum(length(summary))"
                                      " FROM block GROUP BY tier ORDER BY tier"))) {
                while (q.next())
                    std::printf("  tier %d: %lld rows in %.1f MB of blocks and %.1f MB of summaries\n",
                                q.value(0).toInt(), q.value(1).toLongLong(),
                                q.value(2).toDouble() / (1024.0 * 1024.0),
                                q.value(3).toDouble() / (1024.0 * 1024.0));
            }
            q.finish();
            if (q.exec(QStringLiteral("PRAGMA freelist_count")) && q.next())
                std::printf("  free pages: %lld of 4 KiB\n", q.value(0).toLongLong());
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("sizes"));
        std::printf("file after a year at 4 s (%lld raw days%s): %.1f MB (target <= 250), filled in %.1f s\n",
                    static_cast<long long>(rawDays),
                    quick ? ", --quick: add 6 days of raw for the full figure" : "", mb,
                    double(timer.elapsed()) / 1000.0);
    }

    // 3. Loading and drawing one battery's year chart.
    {
        HistoryChartView view(yearPath);
        view.resize(560, 520);
        view.setNow([now] { return QDateTime::fromSecsSinceEpoch(now); });
        view.setRange(ChartRange::year);
        view.setMetric(HistoryChartView::Metric::cells);
        view.show();
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            view.setBattery(i % 2 ? codeOf(1) : codeOf(2));
            (void)view.grab();
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        HistoryStore store;
        (void)store.open(yearPath);
        std::vector<double> reads;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            (void)loadChartData(store, codeOf(i), ChartRange::year, now);
            reads.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("year chart of one battery (read + draw, 16 cells and the spread): median %.1f ms "
                    "(target <= 100), of which reading the file %.1f ms\n",
                    median(times), median(reads));
    }
    return 0;
}
