/*
 * Turns telemetry figures and the battery's configuration into the texts, section rows and cell
 * tiles of the detail page. Values go through formatValue for display, while integerPart and
 * numberOf supply plain numbers for comparisons and arithmetic, with 0 standing in where there is
 * none. sanitiseFigures replaces the missing-figure marker before the values that need it are
 * used. The functions keep no state and leave their input unchanged, so they can be called in any
 * order.
 */
#include "core/detail/detail_format.h"

#include "core/app/battery_config.h"

#include "core/telemetry/estimators.h"
#include "core/telemetry/protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace detail {

using telemetry::FigureId;

namespace {
QString key(const char* name) {
    return QString::fromLatin1(name);
}

// The whole number after the last "_" of a cell key's suffix (the whole suffix when it has none);
// 0 when it is not one.
qint64 keySuffixNumber(const QString& k) {
    // Without an underscore lastIndexOf gives -1, so the text is taken from position 0. "a_12"
    // gives 12, "7" gives 7 and "a_b" gives 0.
    const QString suffix = k.mid(k.lastIndexOf(QLatin1Char('_')) + 1);
    bool ok = false;
    const qint64 n = suffix.toLongLong(&ok);
    return ok ? n : 0;
}

// Adds the "s" from 2 upwards; formatRuntime passes only counts above zero.
QString plural(qint64 n, const char* unit) {
    QString text = QString::number(n) + QLatin1Char(' ') + QLatin1String(unit);
    if (n >= 2)
        text += QLatin1Char('s');
    return text;
}

// The unit is read as UTF-8, unlike the label, because " °C" holds a character outside ASCII.
SectionRow row(const char* label, const QJsonValue& value, int decimals, const char* unit = "") {
    return SectionRow{key(label), formatValue(value, decimals, QString::fromUtf8(unit)), false};
}
} // namespace

// Drops the fraction towards zero, so 12.9 gives 12 and -0.5 gives 0. Anything that is not a
// number, the text "5" included, gives 0, which the callers here read as no value.
qint64 integerPart(const QJsonValue& value) {
    if (!value.isDouble())
        return 0;
    const double v = std::trunc(value.toDouble());
    // Converting NaN, an infinity or an out-of-range double to an integer is undefined in C++, so
    // these are sorted out before the cast.
    if (!std::isfinite(v))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it is held at the limit.
    if (v >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    // The literal rounds to -2^63, which is exactly the smallest qint64, so the limit loses
    // nothing.
    if (v <= -9223372036854775807.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(v);
}

double numberOf(const telemetry::Figures& figures, telemetry::FigureId id) {
    return figures.numberOr(id, 0.0);
}

// Only the whole part is compared, so the marker is recognised with a fraction behind it too.
// Texts and other non-numbers pass through as they are.
telemetry::Figures sanitiseFigures(const telemetry::Figures& figures) {
    return figures.transformed([](const QJsonValue& v) {
        return v.isDouble() && integerPart(v) == telemetry::kMissingFigure ? QJsonValue(0) : v;
    });
}

// The decimals and the unit apply to numbers only: 13.256 with 2 and " V" gives "13.26 V", while a
// text is shown as it came, without the unit. The decimal sign is a point whatever the user's
// locale.
QString formatValue(const QJsonValue& value, int decimals, const QString& unit) {
    if (value.isUndefined() || value.isNull())
        return QStringLiteral("--");
    if (value.isDouble())
        return QString::number(value.toDouble(), 'f', decimals) + unit;
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Only objects and lists are left here; they are shown as JSON on one line.
    const QJsonDocument doc =
        value.isObject() ? QJsonDocument(value.toObject()) : QJsonDocument(value.toArray());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

// Counts with fixed lengths, a year of 365 days and a month of 30, not with the calendar. 90061
// seconds leave 1 day, then 1 hour, then 1 minute, and give "1 day 1 hour 1 minute"; the last
// second is dropped.
QString formatRuntime(qint64 seconds) {
    constexpr qint64 kYear = 31536000;
    constexpr qint64 kMonth = 2592000;
    constexpr qint64 kDay = 86400;
    const qint64 years = seconds / kYear;
    qint64 r = seconds % kYear;
    // The remainder takes the sign of the dividend in C++, so a negative input is shifted into the
    // range from 0 to just under a year before it is split further.
    if (r < 0)
        r += kYear;
    const qint64 months = r / kMonth;
    const qint64 r2 = r % kMonth;
    const qint64 days = r2 / kDay;
    const qint64 r3 = r2 % kDay;
    const qint64 hours = r3 / 3600;
    const qint64 minutes = (r3 % 3600) / 60;

    QStringList pieces;
    const std::pair<qint64, const char*> parts[] = {
        {years, "year"}, {months, "month"}, {days, "day"}, {hours, "hour"}, {minutes, "minute"}};
    // Parts of zero are left out, so 86460 seconds give "1 day 1 minute". Below one minute no part
    // remains and the fallback text is used.
    for (const auto& [n, unit] : parts)
        if (n > 0)
            pieces << plural(n, unit);
    return pieces.isEmpty() ? QStringLiteral("0 minutes") : pieces.join(QLatin1Char(' '));
}

// An empty configuration gives "Battery - Loading..." while loading and "Battery - Error"
// afterwards. A loaded one falls back separately for its two halves, to "Battery" for the name and
// "N/A" for the id.
QString pageTitle(const QJsonObject& batteryConfig, bool isLoadingConfig) {
    const QJsonValue name = batteryConfig.value(QLatin1String("name"));
    const QString nameText = batteryConfig.isEmpty() || name.isUndefined() || name.isNull()
                                 ? QStringLiteral("Battery")
                                 : formatValue(name, 0);
    QString id;
    if (batteryConfig.isEmpty()) {
        id = isLoadingConfig ? QStringLiteral("Loading...") : QStringLiteral("Error");
    } else {
        const QJsonValue batteryId = batteryConfig.value(QLatin1String("batteryId"));
        id =
            batteryId.isUndefined() || batteryId.isNull() ? QStringLiteral("N/A") : formatValue(batteryId, 0);
    }
    return nameText + QStringLiteral(" - ") + id;
}

// Only a time-out without valid data gives the failure text; the other combinations show the
// connecting text.
QString waitingText(bool connectTimedOut, bool hasValidData) {
    if (connectTimedOut && !hasValidData)
        return QStringLiteral("Unable to connect.\nPlease check your internet or battery setup.");
    return QStringLiteral("Connecting... Please wait while we check your battery and network.");
}

// Keeps what follows the last space: "2024-01-02 13:45:10" gives "13:45:10". A text without a
// space is returned whole.
QString lastUpdateClock(const QString& timestampText) {
    if (timestampText.isEmpty())
        return QStringLiteral("--:--:--");
    return timestampText.mid(timestampText.lastIndexOf(QLatin1Char(' ')) + 1);
}

// Keeps digits and points only, so "230 V" gives 230 and the result is never negative. Text with
// no digits, or with two points as in "1.2.3", does not parse and gives 0, which
// unitAndCellSections takes as no grid voltage.
double gridVoltageFromText(const QString& gridVoltageText) {
    QString kept;
    for (const QChar c : gridVoltageText)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'))
            kept += c;
    bool ok = false;
    const double v = kept.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// The bitmask is shown as one decimal number: with bits 0 and 2 set the text is "Error code: 5".
QString errorsText(const telemetry::Figures& sensorData) {
    const qint64 code = integerPart(sensorData.value(FigureId::errorsBitmask));
    return code != 0 ? QStringLiteral("Error code: ") + QString::number(code) : QStringLiteral("No Errors");
}

// The figures are sanitised first so that the missing-figure marker counts as 0. Without charging
// power above zero the heading is the one for 20%.
QString estimateHeading(const telemetry::Figures& sensorData) {
    return numberOf(sanitiseFigures(sensorData), FigureId::chargingPower) > 0
               ? QStringLiteral("Estimation to reach 100%")
               : QStringLiteral("Estimation to reach 20%");
}

QList<Section> unitAndCellSections(const telemetry::Figures& s, const QString& gridVoltageText) {
    // The cell voltages and cell numbers below come from this sanitised copy; the unit rows use
    // the figures as received.
    const telemetry::Figures f = sanitiseFigures(s);
    const double grid = gridVoltageFromText(gridVoltageText);
    const QString gridLabel = QStringLiteral("Current Grid @ %1V").arg(QString::number(grid, 'f', 0));
    // These two always yield a number, so a row built with them shows 0 where a null value passed
    // directly to row would show "--".
    auto n = [](const telemetry::Figures& o, FigureId id) { return QJsonValue(numberOf(o, id)); };
    auto i = [](const telemetry::Figures& o, FigureId id) { return QJsonValue(integerPart(o.value(id))); };

    // The grid current is the battery's power divided by the grid voltage: 1150 W at 230 V gives
    // "5.00 A". The check on grid also prevents a division by zero.
    Section unit{QStringLiteral("Battery Unit Data"),
                 {row("Total Voltage", s.value(FigureId::totalVoltage), 2, " V"),
                  row("Current", s.value(FigureId::current), 2, " A"),
                  row("Power", s.value(FigureId::power), 2, " W"),
                  // No grid current without a grid voltage: the power in watts is not one.
                  SectionRow{gridLabel,
                             grid > 0 ? formatValue(QJsonValue(numberOf(s, FigureId::power) / grid), 2,
                                                    QStringLiteral(" A"))
                                      : QStringLiteral("N/A"),
                             false}}};
    // Cell voltages need three decimals because cells differ by millivolts; the cell numbers are
    // whole and have no unit.
    Section cells{QStringLiteral("Battery Cell Data"),
                  {row("Min Cell Voltage", n(f, FigureId::minCellVoltage), 3, " V"),
                   row("Max Cell Voltage", n(f, FigureId::maxCellVoltage), 3, " V"),
                   row("Min Voltage Cell #", i(f, FigureId::minVoltageCell), 0),
                   row("Max Voltage Cell #", i(f, FigureId::maxVoltageCell), 0),
                   row("Delta Cell Voltage", n(f, FigureId::deltaCellVoltage), 3, " V"),
                   row("Average Cell Voltage", n(f, FigureId::averageCellVoltage), 3, " V"),
                   row("Balancing Current", n(s, FigureId::balancingCurrent), 3, " A")}};
    return {unit, cells};
}

QList<Section> capacityAndTemperatureSections(const telemetry::Figures& s) {
    // The runtime goes through integerPart, so a value that is not a number becomes 0 seconds and
    // reads "0 minutes".
    Section capacity{QStringLiteral("Capacity and Cycles"),
                     {row("Total Capacity", s.value(FigureId::nominalCapacity), 0, " Ah"),
                      row("Capacity Remaining", s.value(FigureId::capacityRemaining), 2, " Ah"),
                      row("Charging Cycles", QJsonValue(numberOf(s, FigureId::chargingCycles)), 0),
                      SectionRow{QStringLiteral("Total Runtime"),
                                 formatRuntime(integerPart(s.value(FigureId::totalRuntime))), true}}};
    // A null temperature shows "--" without " °C", since formatValue adds the unit only to
    // numbers.
    Section temperatures{QStringLiteral("Temperatures"),
                         {row("Sensor 1", s.value(FigureId::temperature1), 1, " °C"),
                          row("Sensor 2", s.value(FigureId::temperature2), 1, " °C"),
                          row("Power Tube", s.value(FigureId::powerTubeTemperature), 1, " °C")}};
    return {capacity, temperatures};
}

QString CellTile::title() const {
    return QStringLiteral("Cell %1").arg(number);
}

QString CellTile::voltageText() const {
    return QString::number(voltage, 'f', 3) + QStringLiteral(" V");
}

QString CellTile::accessibleText() const {
    QString text = title() + QStringLiteral(": ") + voltageText();
    if (mark == CellMark::lowest)
        text += QStringLiteral(", lowest");
    else if (mark != CellMark::none)
        text += QStringLiteral(", highest");
    return text;
}

CellGrid buildCellGrid(const telemetry::Figures& sensorData, const QJsonObject& batteryConfig) {
    // Every cell member, by the number after the key's last underscore (0 when there is none).
    QList<telemetry::Figures::CellMember> cells = sensorData.cellMembers();
    // Sorting by number puts cell 10 after cell 2, which sorting by text would not. The stable
    // sort keeps members with equal numbers in the order they came.
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
        return keySuffixNumber(a.suffix) < keySuffixNumber(b.suffix);
    });

    qsizetype shown = cells.size();
    const bool directServer = pollMethodOf(batteryConfig) == ConnectionMethod::directServer;
    const qint64 cellCount = integerPart(sensorData.value(FigureId::cellCount));
    // The reported count can only shorten the list: of 24 members a count of 16 shows 16, while 0
    // or 30 shows all 24. This upper bound also keeps cells.at(i) within range. For other
    // connection methods the count is not applied.
    if (directServer && cellCount > 0 && cellCount <= shown)
        shown = cellCount;

    // These are cell numbers counted from 1, so 0 means that no cell is to be marked.
    const qint64 lowest = integerPart(sensorData.value(FigureId::minVoltageCell));
    const qint64 highest = integerPart(sensorData.value(FigureId::maxVoltageCell));
    CellGrid grid;
    for (qsizetype i = 0; i < shown; ++i) {
        CellTile tile;
        // The number is the position after sorting, not the one in the key: keys ending in 0 to 15
        // become cells 1 to 16. The marks are matched against this number.
        tile.number = int(i + 1);
        const QJsonValue& voltage = cells.at(i).value;
        tile.voltage = voltage.isDouble() ? voltage.toDouble() : 0.0;
        // When both figures name the same cell, lowest wins. A highest cell with an odd number,
        // such as 1 or 3, is marked left and one with an even number right.
        if (lowest != 0 && tile.number == lowest)
            tile.mark = CellMark::lowest;
        else if (highest != 0 && tile.number == highest)
            tile.mark = i % 2 == 0 ? CellMark::highestLeft : CellMark::highestRight;
        grid.tiles << tile;
    }
    // A count that is absent or not a number also reads as 0 and gives the first text; the second
    // appears when cells are reported but no voltages came with them.
    if (grid.tiles.isEmpty())
        grid.emptyText = cellCount == 0 ? QStringLiteral("Cell count is 0.")
                                        : QStringLiteral("No cell voltage data available.");
    return grid;
}

} // namespace detail
