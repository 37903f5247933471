#pragma once

#include "core/app/battery_config.h"
#include "core/telemetry/figures.h"
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// What the tray icon sums up about the bank after a poll.
struct BankSummary {
    int configured = 0;
    int reporting = 0;                  // batteries with figures from a poll
    std::optional<double> lowestCharge; // lowest state of charge among them
    QString lowestName;                 // its batteryId, or its code when that is empty
};

BankSummary summarizeBank(const QList<telemetry::Figures>& figures,
                          const QList<StoredBatteryConfig>& batteryConfigs);
// The tray's tooltip: "Zelvion-BMS Monitor", then "2 of 3 batteries online · lowest charge 18% (Bank 2)".
QString bankTooltip(const BankSummary& summary);
