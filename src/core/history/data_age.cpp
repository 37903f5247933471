/*
 * Turns the time of the last reading into a short age label and a flag that marks it stale once it
 * is over three polling periods old.
 */
#include "core/history/data_age.h"

#include <QTimeZone>

namespace history {

DataAge dataAge(const std::optional<QDateTime>& readingTime, const QDateTime& now,
                std::chrono::milliseconds period) {
    if (!readingTime || !readingTime->isValid() || !now.isValid())
        return {};
    const qint64 ageMs = readingTime->msecsTo(now);
    // With a 5 s period, 15000 ms still counts as live and 15001 ms is stale.
    if (ageMs > 3 * qint64(period.count())) {
        // Converted to the zone of `now`, so that the date test compares days on the same clock.
        const QDateTime shown = readingTime->toTimeZone(now.timeZone());
        const QString when = shown.date() == now.date() ? shown.toString(QStringLiteral("HH:mm:ss"))
                                                        : shown.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        return {QStringLiteral("Last reading %1").arg(when), true};
    }
    // A module's clock a little ahead of ours reads as now.
    const qint64 s = std::max<qint64>(0, ageMs / 1000);
    // Ages are cut, not rounded: 119 s reads "1 min ago".
    if (s < 60)
        return {QStringLiteral("%1 s ago").arg(s), false};
    if (s < 3600)
        return {QStringLiteral("%1 min ago").arg(s / 60), false};
    if (s < 86400)
        return {QStringLiteral("%1 h ago").arg(s / 3600), false};
    return {QStringLiteral("%1 d ago").arg(s / 86400), false};
}

} // namespace history
