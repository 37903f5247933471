#pragma once

#include "core/telemetry/figures.h"
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// What the battery detail screen shows, derived from its page state: titles, value texts, the
// section rows, the cell grid and the runtime text. Pure functions, so the screen stays a view.
namespace detail {

// The integer part of a JSON number (truncated towards zero, limited to the 64-bit range);
// 0 for anything that is not a number.
qint64 integerPart(const QJsonValue& value);

// The value as a number; 0 when absent or not a number.
double numberOf(const telemetry::Figures& figures, telemetry::FigureId id);

// A copy in which every number whose integer part is 2147483647 (the missing-figure value) is 0.
telemetry::Figures sanitiseFigures(const telemetry::Figures& figures);

// A value row's text: "--" without a value, a number in fixed-point with `decimals` decimals
// followed directly by `unit` (" V"), anything else as its own text without the unit.
QString formatValue(const QJsonValue& value, int decimals = 3, const QString& unit = {});

// "1 day 1 hour 1 minute" from a number of seconds; seconds are dropped, "0 minutes" when
// nothing is left. A negative count wraps into the year below (-1 -> "12 months 4 days ...").
QString formatRuntime(qint64 seconds);

// "{name} - {batteryId}": name "Battery" when absent; batteryId "N/A" when absent, and while the
// configuration is empty "Loading..." during the load, "Error" after it.
QString pageTitle(const QJsonObject& batteryConfig, bool isLoadingConfig);

// The text of the not-connected view.
QString waitingText(bool connectTimedOut, bool hasValidData);

// The time of the "Last update:" block: the last space-separated piece of `ts`, "--:--:--" when
// empty.
QString lastUpdateClock(const QString& timestampText);

// The grid voltage from its setting text: every character but 0-9 and "." dropped; 0 when the
// rest does not read as a number.
double gridVoltageFromText(const QString& gridVoltageText);

// "Error code: {code}" for a non-zero integer part of `errors_bitmask`, else "No Errors".
QString errorsText(const telemetry::Figures& sensorData);

// The heading over the estimate.
QString estimateHeading(const telemetry::Figures& sensorData);

// One row of a section card.
struct SectionRow {
    QString label;
    QString value;
    bool heading = false; // a bold heading with the value below it instead of beside it
};

struct Section {
    QString title;
    QList<SectionRow> rows;
};

// The cards above and below the cell grid, in screen order: "Battery Unit Data",
// "Battery Cell Data" (then the cell grid's card), "Capacity and Cycles", "Temperatures".
// "Current Grid @ {grid}V" shows "N/A" until a grid voltage above 0 is set.
QList<Section> unitAndCellSections(const telemetry::Figures& sensorData, const QString& gridVoltageText);
QList<Section> capacityAndTemperatureSections(const telemetry::Figures& sensorData);

// The cell-voltage grid.
enum class CellMark {
    none,
    lowest,       // red shade 700, bold
    highestLeft,  // light-green-accent shade 700, bold (left column)
    highestRight, // green shade 700, bold (right column)
};

struct CellTile {
    int number = 0; // 1-based, in sorted key order
    double voltage = 0;
    CellMark mark = CellMark::none;

    QString title() const;       // "Cell 7"
    QString voltageText() const; // "3.312 V"
    // What a screen reader says: "Cell 7: 3.312 V, highest".
    QString accessibleText() const;
};

struct CellGrid {
    QList<CellTile> tiles; // two to a row, cell 1 left
    QString emptyText;     // shown instead when there are no tiles
};

CellGrid buildCellGrid(const telemetry::Figures& sensorData, const QJsonObject& batteryConfig);

// Colours of the tile marks.
inline constexpr unsigned kLowestCellColor = 0xffd32f2f;
inline constexpr unsigned kHighestLeftCellColor = 0xff64dd17;
inline constexpr unsigned kHighestRightCellColor = 0xff388e3c;

} // namespace detail
