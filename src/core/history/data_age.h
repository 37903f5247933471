#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

namespace history {

// How old the figures shown are. Figures older than three polling periods are stale: they are
// drawn greyed with the time of the last reading, so that old data never looks live.
struct DataAge {
    QString text; // "12 s ago", "3 min ago", ...; stale: "Last reading 14:03:12"; empty: no reading
    bool stale = false;

    bool operator==(const DataAge&) const = default;
};

DataAge dataAge(const std::optional<QDateTime>& readingTime, const QDateTime& now,
                std::chrono::milliseconds period);

} // namespace history
