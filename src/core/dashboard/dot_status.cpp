/*
 * Tests the connection first, so a failed poll outranks old data; a data time ahead of now gives a
 * negative age and counts as fresh.
 */
#include "core/dashboard/dot_status.h"

DotStatus dotStatusFor(bool connected, const std::optional<QDateTime>& dataTime, const QDateTime& now) {
    if (!connected)
        return DotStatus::appOffline;
    constexpr qint64 kStaleAfterMs = 3600 * 1000;
    if (!dataTime || !dataTime->isValid() || dataTime->msecsTo(now) > kStaleAfterMs)
        return DotStatus::moduleOffline;
    return DotStatus::online;
}
