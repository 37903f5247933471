#pragma once

#include <QLoggingCategory>

// One category per area, so a user can filter the console (QT_LOGGING_RULES="zelvion.telemetry=false").
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcTelemetry)
Q_DECLARE_LOGGING_CATEGORY(lcDashboard)
Q_DECLARE_LOGGING_CATEGORY(lcDetail)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcNotifications)
Q_DECLARE_LOGGING_CATEGORY(lcMaintenance)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

// Writes one of the system's log lines exactly as given.
#define ZLOG(category, text) qCInfo(category).noquote() << (text)

// Console lines are the bare message, one per line.
void installPlainLogFormat();
