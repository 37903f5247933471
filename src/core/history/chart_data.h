#pragma once

#include "core/history/history_store.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QPointF>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace history {

// The spans the detail page's charts offer.
enum class ChartRange { hour, day, week, month, year };

struct RangeReading {
    qint64 seconds;       // how far back the chart reaches
    qint64 bucketSeconds; // the step it reads at (0: raw samples)
    Tier exportTier;      // the tier a CSV of this span is written from
};
// hour: raw samples; day: minutes; week: quarters; month: hours; year: half days. Every span
// stays under about 1500 points a line, whatever tier the data lies in by now.
RangeReading rangeReading(ChartRange range);

// What one chart draws: x in milliseconds since the epoch (as Qt Charts' time axis wants).
struct ChartData {
    QList<QPointF> soc, power, voltage; // means
    QList<QPointF> powerMin, powerMax;  // the band the minute/quarter rows span
    QList<QList<QPointF>> cells;        // one line per cell (means)
    QList<QPointF> spread;              // highest cell minus lowest, in mV
    bool isEmpty() const { return soc.isEmpty() && power.isEmpty() && voltage.isEmpty() && cells.isEmpty(); }
};

// Turns the rows read into the chart's lines; missing values leave gaps out of a line rather than
// drawing zeros. The spread of a bucket uses each cell's own mean.
ChartData chartDataOf(const QList<Aggregate>& rows);

// What hovering over a chart shows: of the lines drawn, the reading nearest in time to the
// pointer's x, on the line whose value there lies nearest the pointer's y (the cell under the
// pointer). Lines are ordered by x. None when no line has a point.
struct HoverLine {
    QString name;
    const QList<QPointF>* points = nullptr;
};
struct HoverPick {
    int line = -1;
    QPointF point;
};
std::optional<HoverPick> pickHover(const QList<HoverLine>& lines, double x, double y);

// The tooltip for one reading: "Cell 7: 3.312 V" then the time in `locale`, with seconds when
// `withSeconds` (raw samples), as `zone` tells it.
QString hoverText(const QString& name, const QPointF& point, const QString& unit, int decimals,
                  bool withSeconds, const QLocale& locale = QLocale(),
                  const QTimeZone& zone = QTimeZone::systemTimeZone());

Result<ChartData> loadChartData(const HistoryStore& store, const QString& uniqueCode, ChartRange range,
                                qint64 now);

} // namespace history
