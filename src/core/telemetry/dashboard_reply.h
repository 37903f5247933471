#pragma once

#include "core/telemetry/figures.h"
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace telemetry {

// What the dashboard keeps of one battery's reply.
struct DashboardFigures {
    Figures figures;
    QDateTime dataTime;
};

// The outcome of one 200 reply and the lines the dashboard's poll logs about it, in order.
struct DashboardReplyReading {
    std::optional<DashboardFigures> figures; // none: the reply brought no usable data
    QStringList logLines;
};

// Everything the dashboard's poll does with a 200 reply: decodes the body (bare nan replaced),
// takes the figures (a module's top-level object or a cloud reply's `sensor` object, either only
// when it is a non-empty object), reads the data time (`ts`; absent or unreadable: now; more than
// 10 minutes ahead of now: now) and sets every figure written as the integer kMissingFigure to 0.
// Pure, so that tests and the fuzzer drive it without a server; the caller writes the log lines,
// which name the battery by uniqueCode.
DashboardReplyReading takeDashboardFigures(const QByteArray& body, const QByteArray& contentType,
                                           bool customDns, const QString& uniqueCode, const QDateTime& now);

} // namespace telemetry
