#pragma once

#include <QDateTime>
#include <optional>

// Status of a battery's last poll, shown as the coloured dot on its card.
enum class DotStatus {
    online,        // fresh data
    moduleOffline, // the server answers, but the module sent nothing for over an hour
    appOffline,    // the last poll brought no data
};

// appOffline when the last poll failed; moduleOffline when the data time is unknown or
// lies strictly more than 3600 s before now; online otherwise.
DotStatus dotStatusFor(bool connected, const std::optional<QDateTime>& dataTime, const QDateTime& now);
