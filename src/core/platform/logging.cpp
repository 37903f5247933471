/*
 * Defines the log categories, with info as the lowest level enabled by default, and a process-wide
 * message format.
 */
#include "core/platform/logging.h"

Q_LOGGING_CATEGORY(lcApp, "zelvion.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTelemetry, "zelvion.telemetry", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDashboard, "zelvion.dashboard", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "zelvion.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDetail, "zelvion.detail", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMaintenance, "zelvion.maintenance", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNotifications, "zelvion.notifications", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHistory, "zelvion.history", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOutputs, "zelvion.outputs", QtInfoMsg)

void installPlainLogFormat() {
    // The pattern drops the category name from the output, but filtering by category still works.
    qSetMessagePattern(QStringLiteral("%{message}"));
}
