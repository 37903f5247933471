/*
 * Condenses one poll's figures for a battery bank into counts and a lowest charge, then words that
 * summary as a tooltip. The figures and configurations are paired by position, so both lists must
 * follow the same order.
 */
#include "core/notifications/bank_summary.h"

#include "core/telemetry/protocol.h"

#include <cmath>

BankSummary summarizeBank(const QList<telemetry::Figures>& figures,
                          const QList<StoredBatteryConfig>& batteryConfigs) {
    BankSummary summary;
    summary.configured = static_cast<int>(batteryConfigs.size());
    // Stops at the shorter list: three configurations with two sets of figures give configured 3
    // and reporting at most 2.
    for (int i = 0; i < batteryConfigs.size() && i < figures.size(); ++i) {
        const telemetry::Figures& battery = figures.at(i);
        if (battery.isEmpty())
            continue;
        // Counted before the charge is checked, so a battery without a usable charge still
        // reports.
        ++summary.reporting;
        const QJsonValue& soc = battery.value(telemetry::FigureId::stateOfCharge);
        if (!soc.isDouble() || !std::isfinite(soc.toDouble()))
            continue;
        // 2147483647 stands for a missing figure.
        const double value = soc.toDouble() == double(telemetry::kMissingFigure) ? 0.0 : soc.toDouble();
        // On a tie the earlier battery keeps its name.
        if (!summary.lowestCharge || value < *summary.lowestCharge) {
            summary.lowestCharge = value;
            const StoredBatteryConfig& config = batteryConfigs.at(i);
            summary.lowestName = config.batteryId().isEmpty() ? config.uniqueCode() : config.batteryId();
        }
    }
    return summary;
}

QString bankTooltip(const BankSummary& summary) {
    QString text = QStringLiteral("Zelvion-BMS Monitor\n");
    if (summary.configured == 0)
        return text + QStringLiteral("No batteries configured");
    text += summary.configured == 1
                ? QStringLiteral("%1 of 1 battery online").arg(summary.reporting)
                : QStringLiteral("%1 of %2 batteries online").arg(summary.reporting).arg(summary.configured);
    // Rounds to whole percent: 17.6 reads "18%".
    if (summary.lowestCharge)
        text += QStringLiteral(" · lowest charge %1% (%2)")
                    .arg(QString::number(*summary.lowestCharge, 'f', 0), summary.lowestName);
    return text;
}
