/*
 * Turns one battery's polled figures into the finished texts and numbers of its card.
 * buildCardContent() first replaces the missing-figure marker by 0, then fills the title, status
 * and numeric fields, and finally the four rows, which hold dashes unless the battery is live.
 * Live figures go through formatValue(), whose JSON form passes numbers to the double form and
 * turns other values into text. Nothing is kept between calls.
 */
#include "core/dashboard/card_format.h"

#include "core/telemetry/estimators.h"
#include "core/telemetry/protocol.h"
#include "core/telemetry/system_summary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace dashboard {

namespace {

QString textOf(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Null and undefined end here; numbers do not arrive, since formatValue() takes them itself.
    default:
        return {};
    }
}

// A row's figure: absent or null reads as 0; any other value is shown as it is.
QJsonValue figureOrZero(const QJsonValue& value) {
    return value.isNull() || value.isUndefined() ? QJsonValue(0) : value;
}

} // namespace

QString formatValue(double value, int decimals, const QString& unit) {
    decimals = std::max(decimals, 0);
    const QString fixed = QString::number(value, 'f', decimals);
    // The zeros are tested after rounding: 12.996 with 2 decimals becomes "13.00", loses its last
    // 3 characters and gives "13", while 12.5 stays "12.50".
    if (decimals > 0 && fixed.endsWith(QLatin1Char('.') + QString(decimals, u'0')))
        return fixed.left(fixed.size() - decimals - 1) + unit;
    return fixed + unit;
}

QString formatValue(const QJsonValue& value, int decimals, const QString& unit) {
    if (!value.isDouble())
        return textOf(value);
    return formatValue(value.toDouble(), decimals, unit);
}

telemetry::Figures sanitizedCardFigures(const telemetry::Figures& figures) {
    return figures.transformed([](const QJsonValue& v) {
        // isDouble() is true for whole and fractional JSON numbers alike, so one comparison as
        // double covers both.
        return v.isDouble() && v.toDouble() == static_cast<double>(telemetry::kMissingFigure) ? QJsonValue(0)
                                                                                              : v;
    });
}

QString cardTitle(const StoredBatteryConfig& config, int position) {
    // position counts from 0, so the first battery without an id is "Battery 1".
    if (!config.batteryId().isEmpty())
        return config.batteryId();
    return QStringLiteral("Battery %1").arg(position + 1);
}

BatteryCardContent buildCardContent(const StoredBatteryConfig& config, int position,
                                    const telemetry::Figures& figures, bool connected,
                                    const std::optional<QDateTime>& dataTime, const QDateTime& now,
                                    const QString& gridVoltageText) {
    using telemetry::FigureId;
    const telemetry::Figures card = sanitizedCardFigures(figures);
    const auto number = [&card](FigureId id) { return card.numberOr(id); };

    BatteryCardContent content;
    content.title = cardTitle(config, position);
    content.status = dotStatusFor(connected, dataTime, now);
    content.connected = connected;
    content.soc = std::clamp(number(FigureId::stateOfCharge), 0.0, 100.0);
    content.estimate = connected ? telemetry::cardEstimate(card) : QStringLiteral("Not Connected");
    content.current = number(FigureId::current);
    content.power = number(FigureId::power);

    // Power is not required here: without it a live card shows "0W", because figureOrZero() reads
    // it as 0. The numeric fields above are filled either way, so the gauge and the flow strip
    // still get values when the rows show dashes.
    const bool live = connected && card.has(FigureId::stateOfCharge) && card.has(FigureId::totalVoltage) &&
                      card.has(FigureId::current);
    if (!live) {
        const QString none = QStringLiteral("--");
        content.rows[0] = {QStringLiteral("Voltage"), none};
        content.rows[1] = {QStringLiteral("Current"), none};
        content.rows[2] = {QStringLiteral("Power"), none};
        content.rows[3] = {QStringLiteral("Grid"), none};
        return content;
    }
    const double gridVoltage = telemetry::gridVoltageNumber(gridVoltageText);
    content.rows[0] = {QStringLiteral("Voltage"),
                       formatValue(figureOrZero(card.value(FigureId::totalVoltage)), 2, QStringLiteral("V"))};
    content.rows[1] = {QStringLiteral("Current"),
                       formatValue(figureOrZero(card.value(FigureId::current)), 2, QStringLiteral("A"))};
    content.rows[2] = {QStringLiteral("Power"),
                       formatValue(figureOrZero(card.value(FigureId::power)), 2, QStringLiteral("W"))};
    // The grid current is derived from the battery power: 460 W at 230 V gives "2A". Testing for a
    // voltage above 0 avoids a division by zero when none is set.
    content.rows[3] = {QLatin1String("Grid (") + formatValue(gridVoltage, 0) + QLatin1String("V)"),
                       gridVoltage > 0 ? formatValue(content.power / gridVoltage, 2, QStringLiteral("A"))
                                       : QStringLiteral("N/A")};
    return content;
}

QString gridVoltageLabel(const QString& gridVoltageText) {
    return formatValue(telemetry::gridVoltageNumber(gridVoltageText), 0) + QLatin1Char('V');
}

} // namespace dashboard
