#pragma once

#include "core/app/battery_config.h"
#include "core/dashboard/card_content.h"
#include "core/telemetry/figures.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// Number formatting and content of the dashboard's battery cards.
namespace dashboard {

// A number with exactly `decimals` digits after the point (negative counts as 0) directly followed
// by the unit; a result whose decimals are all zeros drops them ("13.00" gives "13"). A value that
// is not a number is returned as its text without the unit ("--" stays "--"; null gives "").
QString formatValue(const QJsonValue& value, int decimals, const QString& unit = {});
QString formatValue(double value, int decimals, const QString& unit = {});

// A copy of a figure map in which every number equal to 2147483647 (integer or real) is 0.
telemetry::Figures sanitizedCardFigures(const telemetry::Figures& figures);

// The configuration's batteryId when it is a non-empty text, else "Battery {position + 1}".
QString cardTitle(const StoredBatteryConfig& config, int position);

// Everything the card at `position` shows. `figures` are the battery's stored figures as polled;
// the card reads them with missing figures as 0.
BatteryCardContent buildCardContent(const StoredBatteryConfig& config, int position,
                                    const telemetry::Figures& figures, bool connected,
                                    const std::optional<QDateTime>& dataTime, const QDateTime& now,
                                    const QString& gridVoltageText);

// The grid voltage as shown beside the System Overview: "230V"; an unset grid voltage gives "0V".
QString gridVoltageLabel(const QString& gridVoltageText);

} // namespace dashboard
