#pragma once

#include "core/insights/day_summary.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <optional>
#include <vector>

namespace insights {

// How the cells of one battery stand at the top of charge over the days given (the last 30).
struct CellHealth {
    QDate latestDay;                    // the last day with a reading at the top of charge
    int daysSeen = 0;                   // days with such readings
    std::vector<double> deviationMv;    // each cell on latestDay, from the pack's mean
    std::vector<double> trendMvPerWeek; // each cell's least-squares slope; NaN under 2 days
    int weakestCell = 0;                // 1-based; 0: no reading at the top of charge
    double weakestDeviationMv = 0;      // signed: below the pack is negative
    double weakestTrendMvPerWeek = std::numeric_limits<double>::quiet_NaN();
    bool aboveBand = false; // judged from the readings above the band (no reading in it)
};

// Every cell's deviation from the pack's mean on the latest day with readings at the top of charge
// and its trend over the days given (ascending; days of other cell counts left out). The weakest
// cell is the one whose deviation moved furthest over those days (at least 5 mV), else the one
// furthest from the pack. Days without a reading in the band at the top of charge are judged
// from their readings above it, where none of the days has one in the band.
CellHealth cellHealthOf(const QList<DaySummary>& days);

// The weakest cell in plain words: "Cell 7 sits 18 mV below the pack at full charge, 2 mV further
// each week."
QString describeCellHealth(const CellHealth& health, const QLocale& locale = QLocale());

// Equivalent full cycles: discharged ampere-hours over the battery's capacity (each day's own
// capacity, else `capacityAh`), in total and per calendar month (keyed by the month's first day).
struct Cycles {
    double total = 0;
    QList<std::pair<QDate, double>> perMonth; // oldest first
};
Cycles cyclesOf(const QList<DaySummary>& days, double capacityAh);

// Sums the days of several batteries by date (the bank): energy, charge and the part of the day
// covered (the least any battery covered).
QList<DaySummary> bankDays(const QList<QList<DaySummary>>& batteries);

// The days from `from` to `to` inclusive, oldest first, a day without a summary as an empty one
// (covered 0 s): what a chart of the span draws.
QList<DaySummary> fillDays(const QList<DaySummary>& days, const QDate& from, const QDate& to);

// "3.21 kWh" (two decimals under 100 kWh, one above).
QString kilowattHours(double wattHours, const QLocale& locale = QLocale());
// "Today: 4.10 kWh in, 3.85 kWh out"; "Today: no readings yet" when the day has none.
QString todayLine(const std::optional<DaySummary>& today, const QLocale& locale = QLocale());
// The hover text of one day's bar: date, charged, discharged and, when it has gaps, how much of
// the day the readings cover.
QString dayText(const DaySummary& day, const QLocale& locale = QLocale());

// Everything the screens and outputs show of one battery, kept up to date by the recorder.
struct BatteryInsight {
    QString uniqueCode;
    std::optional<DaySummary> today;
    double totalChargedWh = 0; // since the history began
    double totalDischargedWh = 0;
    double totalDischargedAh = 0;
    double cycles = 0; // equivalent full cycles since the history began
    CellHealth cells;
};

} // namespace insights
