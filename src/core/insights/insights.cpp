#include "core/insights/insights.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace insights {

namespace {
// How far a cell's line must have moved over the days seen to count as drifting, in mV.
constexpr double kDriftMv = 5;
} // namespace

CellHealth cellHealthOf(const QList<DaySummary>& days) {
    CellHealth health;
    // The readings in the band at the top of charge where there are any; only a battery that
    // never passed through the band (kept full all day) is judged from its readings above it.
    // The two are never mixed: the deviations above the band are larger and vary with the hours
    // the pack stood full.
    health.aboveBand =
        std::none_of(days.cbegin(), days.cend(), [](const DaySummary& d) { return d.topCount > 0; }) &&
        std::any_of(days.cbegin(), days.cend(), [](const DaySummary& d) { return d.fullCount > 0; });
    const auto deviationOf = [&health](const DaySummary& d) {
        return health.aboveBand ? d.fullDeviationMv() : d.topDeviationMv();
    };
    // The latest day at the top of charge decides the cell count; days of another count are
    // left out of the trends (a pack rebuilt or reconfigured).
    std::optional<std::vector<double>> latest;
    for (auto it = days.crbegin(); it != days.crend() && !latest; ++it) {
        latest = deviationOf(*it);
        if (latest)
            health.latestDay = it->day;
    }
    if (!latest)
        return health;
    const size_t cells = latest->size();
    health.deviationMv = *latest;

    // Least squares per cell over (days since latestDay, deviation).
    std::vector<double> sx(cells, 0), sy(cells, 0), sxx(cells, 0), sxy(cells, 0);
    int n = 0;
    QDate firstDay;
    for (const DaySummary& d : days) {
        const std::optional<std::vector<double>> dev = deviationOf(d);
        if (!dev || dev->size() != cells)
            continue;
        if (!firstDay.isValid())
            firstDay = d.day;
        const double x = double(health.latestDay.daysTo(d.day));
        for (size_t c = 0; c < cells; ++c) {
            sx[c] += x;
            sy[c] += (*dev)[c];
            sxx[c] += x * x;
            sxy[c] += x * (*dev)[c];
        }
        ++n;
    }
    health.daysSeen = n;
    health.trendMvPerWeek.assign(cells, std::numeric_limits<double>::quiet_NaN());
    for (size_t c = 0; c < cells && n >= 2; ++c) {
        const double denominator = n * sxx[c] - sx[c] * sx[c];
        if (denominator > 0)
            health.trendMvPerWeek[c] = (n * sxy[c] - sx[c] * sy[c]) / denominator * 7;
    }
    // The weakest cell is the one drifting most: its line moved furthest over the days seen. When
    // no cell moved by kDriftMv, the one furthest from the pack.
    size_t weakest = 0;
    double moved = 0;
    const double spanDays = firstDay.isValid() ? double(firstDay.daysTo(health.latestDay)) : 0;
    for (size_t c = 0; c < cells; ++c) {
        const double m =
            std::isfinite(health.trendMvPerWeek[c]) ? std::abs(health.trendMvPerWeek[c]) / 7 * spanDays : 0;
        if (m > moved) {
            moved = m;
            weakest = c;
        }
    }
    if (moved < kDriftMv) {
        weakest = 0;
        for (size_t c = 1; c < cells; ++c)
            if (std::abs((*latest)[c]) > std::abs((*latest)[weakest]))
                weakest = c;
    }
    health.weakestCell = int(weakest) + 1;
    health.weakestDeviationMv = (*latest)[weakest];
    health.weakestTrendMvPerWeek = health.trendMvPerWeek[weakest];
    return health;
}

QString describeCellHealth(const CellHealth& health, const QLocale& locale) {
    if (health.weakestCell <= 0)
        return QStringLiteral("No reading at full charge (above 95 %) in the last 30 days.");
    const long deviation = std::lround(std::abs(health.weakestDeviationMv));
    if (deviation == 0)
        return QStringLiteral("All cells sit within 1 mV of the pack at full charge.");
    QString text =
        QStringLiteral("Cell %1 sits %2 mV %3 the pack at full charge")
            .arg(health.weakestCell)
            .arg(locale.toString(qlonglong(deviation)),
                 health.weakestDeviationMv < 0 ? QStringLiteral("below") : QStringLiteral("above"));
    const double trend = health.weakestTrendMvPerWeek;
    if (!std::isfinite(trend))
        return text + QLatin1Char('.');
    const long perWeek = std::lround(std::abs(trend));
    if (perWeek == 0)
        return text + QStringLiteral(", steady from week to week.");
    // Equal signs mean the gap grows: at -8 mV a trend of -3 leads further away, while +2 leads
    // closer.
    const bool away = (trend < 0) == (health.weakestDeviationMv < 0);
    return text + QStringLiteral(", %1 mV %2 each week.")
                      .arg(locale.toString(qlonglong(perWeek)),
                           away ? QStringLiteral("further") : QStringLiteral("closer"));
}

Cycles cyclesOf(const QList<DaySummary>& days, double capacityAh) {
    Cycles cycles;
    for (const DaySummary& d : days) {
        // The day's own capacity goes first, so a later change of capacity does not alter older
        // days. With a NaN fallback, days without one are left out.
        const double capacity = std::isfinite(d.capacityAh) && d.capacityAh > 0 ? d.capacityAh : capacityAh;
        if (!(capacity > 0) || !std::isfinite(capacity))
            continue;
        // 50 Ah drawn from a 200 Ah battery is a quarter of a cycle; charging does not count.
        const double c = d.dischargedAh / capacity;
        cycles.total += c;
        const QDate month(d.day.year(), d.day.month(), 1);
        // Only the last entry is compared, so days out of date order would give a month more than
        // one entry.
        if (cycles.perMonth.isEmpty() || cycles.perMonth.last().first != month)
            cycles.perMonth.append({month, 0.0});
        cycles.perMonth.last().second += c;
    }
    return cycles;
}

QList<DaySummary> bankDays(const QList<QList<DaySummary>>& batteries) {
    QMap<QDate, DaySummary> byDay;
    QHash<QDate, int> seen;
    for (const QList<DaySummary>& days : batteries) {
        for (const DaySummary& d : days) {
            auto it = byDay.find(d.day);
            if (it == byDay.end()) {
                // Capacity and cell figures are not carried over, since they have no meaning
                // summed across batteries.
                DaySummary sum;
                sum.day = d.day;
                sum.coveredSeconds = d.coveredSeconds;
                it = byDay.insert(d.day, sum);
            } else {
                // The bank is covered no further than its least covered battery: 80000 s and 60000
                // s give 60000 s.
                it->coveredSeconds = std::min(it->coveredSeconds, d.coveredSeconds);
            }
            it->chargedWh += d.chargedWh;
            it->dischargedWh += d.dischargedWh;
            it->chargedAh += d.chargedAh;
            it->dischargedAh += d.dischargedAh;
            it->gaps += d.gaps;
            // Counts the batteries that have this day, which presumes that a battery lists a date
            // at most once.
            ++seen[d.day];
        }
    }
    // A day some battery has no summary for is not fully covered by the bank.
    for (auto it = byDay.begin(); it != byDay.end(); ++it)
        if (seen.value(it.key()) < batteries.size())
            it->coveredSeconds = 0;
    // A QMap returns its values in key order, so the days come out oldest first.
    return byDay.values();
}

QList<DaySummary> fillDays(const QList<DaySummary>& days, const QDate& from, const QDate& to) {
    QList<DaySummary> out;
    if (!from.isValid() || !to.isValid() || to < from)
        return out;
    out.reserve(from.daysTo(to) + 1);
    auto it = days.cbegin();
    for (QDate d = from; d <= to; d = d.addDays(1)) {
        // One iterator moves through the list alongside the dates, so the days must be sorted;
        // those before `from` are skipped here.
        while (it != days.cend() && it->day < d)
            ++it;
        if (it != days.cend() && it->day == d) {
            out.append(*it);
        } else {
            DaySummary empty;
            empty.day = d;
            out.append(empty);
        }
    }
    return out;
}

QString kilowattHours(double wattHours, const QLocale& locale) {
    const double kwh = wattHours / 1000;
    // 8250 Wh reads 8.25 kWh and 123400 Wh reads 123.4 kWh.
    return QStringLiteral("%1 kWh").arg(locale.toString(kwh, 'f', std::abs(kwh) < 100 ? 2 : 1));
}

QString todayLine(const std::optional<DaySummary>& today, const QLocale& locale) {
    if (!today || (today->coveredSeconds == 0 && today->chargedWh == 0 && today->dischargedWh == 0))
        return QStringLiteral("Today: no readings yet");
    return QStringLiteral("Today: %1 in, %2 out")
        .arg(kilowattHours(today->chargedWh, locale), kilowattHours(today->dischargedWh, locale));
}

QString dayText(const DaySummary& day, const QLocale& locale) {
    QString text = QStringLiteral("%1\nCharged %2\nDischarged %3")
                       .arg(locale.toString(day.day, QLocale::LongFormat),
                            kilowattHours(day.chargedWh, locale), kilowattHours(day.dischargedWh, locale));
    if (day.coveredSeconds <= 0)
        return locale.toString(day.day, QLocale::LongFormat) + QStringLiteral("\nNo readings");
    if (day.coveredSeconds < 86400 - 60) {
        // Whole minutes, rounded down: 3900 s are 65 minutes and read "1 h 05 min", the minutes
        // padded to two digits.
        const qint64 minutes = day.coveredSeconds / 60;
        text += QStringLiteral("\nReadings cover %1 h %2 min of the day")
                    .arg(minutes / 60)
                    .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

} // namespace insights
