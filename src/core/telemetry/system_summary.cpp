/*
 * Combines the latest figures of the selected batteries into one summary and formats its texts. It
 * first picks the batteries that may count, then sums their figures in one pass, and last derives
 * the means and the grid current from the sums. The functions depend on their arguments alone.
 */
#include "core/telemetry/system_summary.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>

namespace telemetry {

// A minus sign is dropped like any other character, so the result is not negative: "230 V" gives
// 230.
double gridVoltageNumber(const QString& gridVoltageText) {
    QString kept;
    for (const QChar ch : gridVoltageText) {
        if ((ch >= u'0' && ch <= u'9') || ch == u'.')
            kept += ch;
    }
    bool ok = false;
    const double value = kept.toDouble(&ok);
    return ok ? value : 0;
}

SystemSummary computeSystemSummary(const QList<StoredBatteryConfig>& batteryConfigs,
                                   const QList<Figures>& batteryData, const QList<bool>& connectedFlags,
                                   const QStringList& summaryBatteryIds, const QString& gridVoltageText) {
    SystemSummary summary;
    // gridCurrent starts as 0, so it has to be cleared here, before the early return; with a grid
    // voltage but no data it stays 0.
    const double gridVoltage = gridVoltageNumber(gridVoltageText);
    if (gridVoltage <= 0)
        summary.gridCurrent.reset();
    QList<Figures> combined;
    for (qsizetype i = 0; i < batteryConfigs.size(); ++i) {
        const QString& id = batteryConfigs.at(i).id();
        if (id.isEmpty() || !summaryBatteryIds.contains(id))
            continue;
        // The lists may be shorter than the configuration, so each index is checked before it is
        // used.
        if (i >= connectedFlags.size() || !connectedFlags.at(i))
            continue;
        if (i >= batteryData.size() || batteryData.at(i).isEmpty())
            continue;
        combined.append(batteryData.at(i));
    }
    if (combined.isEmpty())
        return summary;

    summary.hasData = true;
    double voltageSum = 0;
    int voltageCount = 0;
    double socSum = 0;
    double weightedSoc = 0;
    double capacitySum = 0;
    bool everyCapacity = true;
    for (const Figures& figures : combined) {
        const double voltage = figures.numberOr(FigureId::totalVoltage);
        // A battery without a voltage is left out of the mean so as not to pull it down, but its
        // current and power still count.
        if (voltage > 0) {
            voltageSum += voltage;
            ++voltageCount;
        }
        summary.current += figures.numberOr(FigureId::current);
        summary.power += figures.numberOr(FigureId::power);
        const double soc = std::clamp(figures.numberOr(FigureId::stateOfCharge), 0.0, 100.0);
        socSum += soc;
        const double capacity = figures.numberOr(FigureId::nominalCapacity);
        if (capacity > 0 && std::isfinite(capacity)) {
            weightedSoc += soc * capacity;
            capacitySum += capacity;
        } else {
            // One battery without a usable capacity turns the weighting off for all of them.
            everyCapacity = false;
        }
    }
    summary.voltage = voltageCount > 0 ? voltageSum / voltageCount : 0;
    if (gridVoltage > 0)
        summary.gridCurrent = summary.power / gridVoltage;
    summary.socByCapacity = everyCapacity && capacitySum > 0;
    // Capacities 100 and 300 at 80 and 40 percent give (8000 + 12000) / 400 = 50 by capacity,
    // against a plain mean of 60. Neither divisor can be 0, because combined is not empty here.
    summary.soc =
        std::clamp(summary.socByCapacity ? weightedSoc / capacitySum : socSum / combined.size(), 0.0, 100.0);
    return summary;
}

QString socBasisText(const SystemSummary& summary) {
    if (!summary.hasData)
        return {};
    return summary.socByCapacity ? QStringLiteral("by capacity") : QStringLiteral("average");
}

// A negative count of decimals is taken as 0.
QString summaryFormat(int decimals, const QString& unit, double value) {
    return QString::number(value, 'f', std::max(decimals, 0)) + unit;
}

} // namespace telemetry
