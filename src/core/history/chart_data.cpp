/*
 * Prepares history for the charts: picks a time window and bucket size for a range, turns the
 * stored aggregates into lines of points, and finds and words the point under the pointer. Point x
 * values are milliseconds while the rows and windows count seconds, and both chartDataOf and
 * hoverText depend on that.
 */
#include "core/history/chart_data.h"

#include <algorithm>
#include <cmath>

namespace history {

RangeReading rangeReading(ChartRange range) {
    switch (range) {
    case ChartRange::hour:
        return {3600, 0, Tier::raw};
    case ChartRange::day:
        // Longer ranges use coarser buckets to limit the points per line: a day in 60 s steps has
        // about 1440, a week in 900 s steps 672, and a year in daily steps 365.
        return {86400, 60, Tier::raw};
    case ChartRange::week:
        return {7 * 86400, 900, Tier::minute};
    case ChartRange::month:
        return {30 * 86400, 3600, Tier::minute};
    case ChartRange::year:
        return {365 * 86400, 86400, Tier::quarter};
    }
    return {3600, 0, Tier::raw};
}

ChartData chartDataOf(const QList<Aggregate>& rows) {
    ChartData data;
    for (const Aggregate& a : rows) {
        const double x = double(a.time) * 1000.0;
        // A missing or NaN figure adds no point, so the lines of one chart can differ in length
        // and must not be matched by index.
        auto add = [&](QList<QPointF>& line, const std::vector<double>& v, size_t i, double scale = 1.0) {
            if (i < v.size() && !std::isnan(v[i]))
                line.append(QPointF(x, v[i] * scale));
        };
        add(data.soc, a.mean, size_t(Figure::soc));
        add(data.voltage, a.mean, size_t(Figure::voltage));
        add(data.power, a.mean, size_t(Figure::power));
        add(data.powerMin, a.min, size_t(Figure::power));
        add(data.powerMax, a.max, size_t(Figure::power));
        const int cells = a.cellCount();
        // The list grows to the largest cell count met so far; a cell that first appears in a
        // later row simply has no earlier points.
        while (data.cells.size() < cells)
            data.cells.append(QList<QPointF>());
        double lo = INFINITY, hi = -INFINITY;
        for (int c = 0; c < cells; ++c) {
            // Cell voltages follow the fixed figures in mean, so cell c sits at kFigureCount + c.
            const double v = a.mean[size_t(kFigureCount + c)];
            if (std::isnan(v) || v <= 0)
                continue;
            data.cells[c].append(QPointF(x, v));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // False only when no cell had a usable voltage, as lo and hi then keep their infinite
        // starting values. Cells at 3.30 and 3.32 V give a spread of 20 mV, and a single cell
        // gives 0.
        if (hi >= lo)
            data.spread.append(QPointF(x, (hi - lo) * 1000.0));
    }
    return data;
}

std::optional<HoverPick> pickHover(const QList<HoverLine>& lines, double x, double y) {
    std::optional<HoverPick> best;
    double bestDx = INFINITY, bestDy = INFINITY;
    for (int i = 0; i < lines.size(); ++i) {
        const QList<QPointF>* points = lines[i].points;
        if (!points || points->isEmpty())
            continue;
        // The point nearest in time: the first at or after x, or the one before it.
        auto it = std::lower_bound(points->begin(), points->end(), x,
                                   [](const QPointF& p, double v) { return p.x() < v; });
        // The points must be in ascending x for the search to work. With points at 1000 and 2000,
        // x = 1400 steps back to 1000, while 1500 is a tie and keeps 2000.
        if (it == points->end() || (it != points->begin() && x - std::prev(it)->x() < it->x() - x))
            --it;
        const double dx = std::abs(it->x() - x);
        const double dy = std::abs(it->y() - y);
        // Nearer in time wins; at the same time (the cells of one bucket), nearer in value.
        if (dx < bestDx || (dx == bestDx && dy < bestDy)) {
            bestDx = dx;
            bestDy = dy;
            // The index refers to the caller's list, with skipped empty lines still counted. On a
            // full tie the earlier line stays.
            best = HoverPick{i, *it};
        }
    }
    return best;
}

QString hoverText(const QString& name, const QPointF& point, const QString& unit, int decimals,
                  bool withSeconds, const QLocale& locale, const QTimeZone& zone) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(point.x()), zone);
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Adds seconds to a short format that lacks them, so "HH:mm" becomes "HH:mm:ss".
    if (withSeconds && !timeFormat.contains(QLatin1String("ss")))
        timeFormat.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    const QString time =
        locale.toString(when, locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + timeFormat);
    return QStringLiteral("%1: %2 %3\n%4").arg(name, locale.toString(point.y(), 'f', decimals), unit, time);
}

Result<ChartData> loadChartData(const HistoryStore& store, const QString& uniqueCode, ChartRange range,
                                qint64 now) {
    const RangeReading r = rangeReading(range);
    const Result<QList<Aggregate>> rows = store.read(uniqueCode, now - r.seconds, now + 1, r.bucketSeconds);
    if (!rows)
        return failure(rows.error());
    return chartDataOf(*rows);
}

} // namespace history
