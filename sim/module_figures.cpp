/*
 * Builds the module's answer in a fixed order: cell drift, field selection, time stamp, then the
 * body and connection faults.
 */
#include "sim/module_figures.h"

#include "sim/battery_model.h"
#include "sim/reply_builder.h"
#include "sim/world.h"

namespace zsim {

ReplyPlan moduleFigures(World& world, int index, const HttpRequest& request, const ActiveFaults& faults) {
    QJsonObject figures = world.battery(index).figures(world.now());
    // Drift comes before the selection because its summary needs cell_count and the cells, which
    // `fields` may leave out.
    applyCellDrift(figures, world.now(), faults);
    const QStringList fields =
        request.queryValue(QStringLiteral("fields")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!fields.isEmpty()) {
        QJsonObject picked;
        for (const QString& key : fields)
            if (figures.contains(key.trimmed()))
                picked.insert(key.trimmed(), figures.value(key.trimmed()));
        figures = picked;
    }
    // Added after the selection, so `fields` need not name ts to get it.
    applyTimestamp(figures, world.reportedNow(), faults);
    return planFor(figureReply(figures, FigurePlace::topLevel, faults), faults);
}

} // namespace zsim
