#pragma once

#include <QDate>
#include <QMap>
#include <QTimeZone>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace insights {

// What one battery did on one local day (midnight to midnight): the energy and charge that went
// in and out, integrated over its readings, and its cells at the top of charge.
struct DaySummary {
    QDate day;
    double chargedWh = 0;
    double dischargedWh = 0;
    double chargedAh = 0;
    double dischargedAh = 0;
    qint64 coveredSeconds = 0; // the part of the day the integration spans (the rest are gaps)
    int gaps = 0;              // pauses between readings too long to bridge, ending on this day
    double capacityAh = std::numeric_limits<double>::quiet_NaN(); // nominal capacity last seen
    // The readings at the top of charge (IntegrationOptions), and for each cell the sum over them
    // of its deviation from the mean of the pack's cells, in mV.
    int topCount = 0;
    std::vector<double> topDeviationSumMv;
    // The same over the readings above that band: the pack standing full. A battery kept full
    // all day (a backup bank on float) never passes through the band; its cells are judged from
    // these, always the same way from day to day.
    int fullCount = 0;
    std::vector<double> fullDeviationSumMv;

    // Each cell's mean deviation at the top of charge; none without such a reading.
    std::optional<std::vector<double>> topDeviationMv() const;
    // Each cell's mean deviation while the pack stood full above the band; none without.
    std::optional<std::vector<double>> fullDeviationMv() const;
    bool operator==(const DaySummary&) const = default;
};

// A reading as the integration takes it; NaN where the reply had no value.
struct EnergyPoint {
    qint64 time = 0;                                            // seconds since the epoch
    double powerW = std::numeric_limits<double>::quiet_NaN();   // positive while charging
    double currentA = std::numeric_limits<double>::quiet_NaN(); // positive while charging
    double soc = std::numeric_limits<double>::quiet_NaN();
    double capacityAh = std::numeric_limits<double>::quiet_NaN();
    const double* cells = nullptr; // cell voltages in V
    int cellCount = 0;
};

struct IntegrationOptions {
    QTimeZone zone = QTimeZone::systemTimeZone();
    // Two readings further apart than this are not bridged: three of the detail page's 5-second
    // polls (the slower of the two polling loops). Where the readings usually lie further apart
    // (the data change less often than the polls), three times their usual spacing.
    qint64 gapSeconds = 15;
    // The readings whose state of charge lies above `topOfChargeSoc` and at most `topOfChargeBand`
    // points higher count as the top of charge. A cell's deviation from the others grows steeply
    // as the pack fills, so days are only comparable when they are measured at the same state of
    // charge: over 95 % of all readings the daily means wander by 10 mV and more with the hours
    // the pack stood full, in a narrow band by a fraction of a millivolt.
    // Readings above the band count apart, as the pack standing full.
    double topOfChargeSoc = 95;
    double topOfChargeBand = 2;
};

// The local day `time` falls on, and where that day begins and ends (seconds since the epoch).
struct DaySpan {
    QDate day;
    qint64 begin = 0;
    qint64 end = 0;
};
DaySpan daySpanOf(qint64 time, const QTimeZone& zone);

// Integrates one battery's readings, in time order, into its days. Between two readings close
// enough in time, power and current are taken as straight lines (trapezoids), split at midnight
// and where they change sign; a reading no later than the one before is ignored.
class DayIntegrator {
public:
    explicit DayIntegrator(IntegrationOptions options = {}) : m_options(std::move(options)) {}

    const IntegrationOptions& options() const { return m_options; }

    // Starts a day from what was kept of it before (so a restart adds to it instead of
    // replacing it). Only before the day's first reading.
    void seed(const DaySummary& stored) { m_days.insert(stored.day, stored); }
    bool holds(const QDate& day) const { return m_days.contains(day); }

    void add(const EnergyPoint& point);

    // The days readings touched, oldest first.
    const QMap<QDate, DaySummary>& days() const { return m_days; }
    // Forgets days before `day` (they are complete and written).
    void dropBefore(const QDate& day);
    std::optional<qint64> lastTime() const {
        return m_last ? std::optional<qint64>(m_last->time) : std::nullopt;
    }

private:
    struct Last {
        qint64 time;
        double powerW;
        double currentA;
    };
    DaySummary& dayOf(const QDate& day);
    void integrate(const Last& a, const Last& b, DaySummary& into);

    IntegrationOptions m_options;
    QMap<QDate, DaySummary> m_days;
    std::optional<Last> m_last;
    // The last spacings between readings, oldest overwritten first: a battery whose data change
    // less often than the polls (a module that uploads every 30 s) is bridged at three times its
    // usual spacing.
    std::array<qint64, 8> m_spacings{};
    int m_spacingCount = 0;
    qint64 gapLimit() const;
    DaySpan m_span; // cached: the day of the last reading
};

// Over [0, seconds], a value running straight from `a` to `b`: the area above zero and the area
// below it (as a positive number).
struct SignedArea {
    double positive = 0;
    double negative = 0;
};
SignedArea signedArea(double a, double b, double seconds);

} // namespace insights
