#pragma once

#include <QLoggingCategory>
#include <QString>

// One category per area, so a user can filter the console (QT_LOGGING_RULES="zelvion.telemetry=false").
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcTelemetry)
Q_DECLARE_LOGGING_CATEGORY(lcDashboard)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcDetail)
Q_DECLARE_LOGGING_CATEGORY(lcMaintenance)
Q_DECLARE_LOGGING_CATEGORY(lcNotifications)
Q_DECLARE_LOGGING_CATEGORY(lcHistory)
Q_DECLARE_LOGGING_CATEGORY(lcOutputs)

// Writes one of the system's log lines exactly as given.
#define ZLOG(category, text) qCInfo(category).noquote() << (text)

// "true" or "false", as the log lines write a flag.
inline QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Console lines are the bare message, one per line.
void installPlainLogFormat();
