#include "core/insights/day_summary.h"

#include <QDateTime>
#include <algorithm>

namespace insights {

namespace {

std::optional<std::vector<double>> meanOf(int count, const std::vector<double>& sums) {
    if (count <= 0 || sums.empty())
        return std::nullopt;
    std::vector<double> mean(sums);
    for (double& v : mean)
        v /= count;
    return mean;
}

// Adds each cell's deviation from the pack's mean (mV) of one reading to a day's sums; a reading
// with a cell missing adds nothing.
void addDeviations(const EnergyPoint& point, int& count, std::vector<double>& sums) {
    double sum = 0;
    for (int i = 0; i < point.cellCount; ++i) {
        if (!std::isfinite(point.cells[i]))
            return;
        sum += point.cells[i];
    }
    const double mean = sum / point.cellCount;
    if (int(sums.size()) != point.cellCount) {
        // The first such reading of the day, or the pack's cell count changed: start over.
        sums.assign(size_t(point.cellCount), 0.0);
        count = 0;
    }
    for (int i = 0; i < point.cellCount; ++i)
        sums[size_t(i)] += (point.cells[i] - mean) * 1000;
    ++count;
}

} // namespace

std::optional<std::vector<double>> DaySummary::topDeviationMv() const {
    return meanOf(topCount, topDeviationSumMv);
}

std::optional<std::vector<double>> DaySummary::fullDeviationMv() const {
    return meanOf(fullCount, fullDeviationSumMv);
}

// The span runs up to but not including `end` and takes its length from the zone, so a day with a
// clock change may have 23 or 25 hours.
DaySpan daySpanOf(qint64 time, const QTimeZone& zone) {
    const QDate day = QDateTime::fromSecsSinceEpoch(time, zone).date();
    DaySpan span;
    span.day = day;
    span.begin = QDateTime(day, QTime(0, 0), zone).toSecsSinceEpoch();
    span.end = QDateTime(day.addDays(1), QTime(0, 0), zone).toSecsSinceEpoch();
    // A midnight that a change of clocks skips: the day begins with its first existing moment,
    // which Qt gives a little later; the span must still hold `time`.
    if (span.begin > time)
        span.begin = time;
    return span;
}

// The area under the line from a to b, split by sign, both parts returned as positive numbers.
// From 100 to -300 over 3600 s, f is 0.25, which gives 45000 positive and 405000 negative.
SignedArea signedArea(double a, double b, double seconds) {
    SignedArea area;
    if (!(seconds > 0))
        return area;
    if (a >= 0 && b >= 0) {
        area.positive = (a + b) / 2 * seconds;
    } else if (a <= 0 && b <= 0) {
        area.negative = -(a + b) / 2 * seconds;
    } else {
        // The line crosses zero at f · seconds: a triangle on either side.
        const double f = a / (a - b);
        if (a > 0) {
            area.positive = a * f * seconds / 2;
            area.negative = -b * (1 - f) * seconds / 2;
        } else {
            area.negative = -a * f * seconds / 2;
            area.positive = b * (1 - f) * seconds / 2;
        }
    }
    return area;
}

DaySummary& DayIntegrator::dayOf(const QDate& day) {
    auto it = m_days.find(day);
    if (it == m_days.end()) {
        DaySummary fresh;
        fresh.day = day;
        it = m_days.insert(day, fresh);
    }
    return *it;
}

void DayIntegrator::integrate(const Last& a, const Last& b, DaySummary& into) {
    const double seconds = double(b.time - a.time);
    into.coveredSeconds += b.time - a.time;
    if (std::isfinite(a.powerW) && std::isfinite(b.powerW)) {
        const SignedArea e = signedArea(a.powerW, b.powerW, seconds);
        into.chargedWh += e.positive / 3600;
        into.dischargedWh += e.negative / 3600;
    }
    if (std::isfinite(a.currentA) && std::isfinite(b.currentA)) {
        const SignedArea q = signedArea(a.currentA, b.currentA, seconds);
        into.chargedAh += q.positive / 3600;
        into.dischargedAh += q.negative / 3600;
    }
}

void DayIntegrator::add(const EnergyPoint& point) {
    if (m_last && point.time <= m_last->time)
        return;
    if (!m_last || point.time >= m_span.end || point.time < m_span.begin)
        m_span = daySpanOf(point.time, m_options.zone);
    DaySummary& day = dayOf(m_span.day);
    const Last now{point.time, point.powerW, point.currentA};

    if (m_last) {
        const qint64 gap = point.time - m_last->time;
        const qint64 limit = gapLimit();
        m_spacings[size_t(m_spacingCount++ % int(m_spacings.size()))] = gap;
        if (gap > limit) {
            ++day.gaps;
        } else {
            // Split at every midnight between the two readings, the values taken on the line.
            Last from = *m_last;
            while (from.time < point.time) {
                const DaySpan span = daySpanOf(from.time, m_options.zone);
                const qint64 until = std::min(span.end, point.time);
                const double f = double(until - m_last->time) / double(gap);
                const Last to{until, m_last->powerW + (point.powerW - m_last->powerW) * f,
                              m_last->currentA + (point.currentA - m_last->currentA) * f};
                integrate(from, to, dayOf(span.day));
                from = to;
            }
        }
    }
    m_last = now;

    if (std::isfinite(point.capacityAh) && point.capacityAh > 0)
        day.capacityAh = point.capacityAh;
    if (!std::isfinite(point.soc) || point.soc <= m_options.topOfChargeSoc || !point.cells ||
        point.cellCount < 2)
        return;
    if (point.soc <= m_options.topOfChargeSoc + m_options.topOfChargeBand)
        addDeviations(point, day.topCount, day.topDeviationSumMv);
    else
        addDeviations(point, day.fullCount, day.fullDeviationSumMv);
}

// Spacings of 10, 10 and 60 s have the median 10, so the limit is 30 s unless gapSeconds is
// larger.
qint64 DayIntegrator::gapLimit() const {
    // The median of the last spacings, once there are three: one long pause does not move it.
    const int n = std::min(m_spacingCount, int(m_spacings.size()));
    if (n < 3)
        return m_options.gapSeconds;
    std::array<qint64, 8> sorted = m_spacings;
    std::sort(sorted.begin(), sorted.begin() + n);
    return std::max(m_options.gapSeconds, 3 * sorted[size_t(n / 2)]);
}

// Relies on the map being ordered by date and stops at the first day to keep; `day` itself stays.
void DayIntegrator::dropBefore(const QDate& day) {
    while (!m_days.isEmpty() && m_days.firstKey() < day)
        m_days.erase(m_days.begin());
}

} // namespace insights
