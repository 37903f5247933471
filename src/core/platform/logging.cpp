#include "core/platform/logging.h"

Q_LOGGING_CATEGORY(lcApp, "zelvion.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTelemetry, "zelvion.telemetry", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDashboard, "zelvion.dashboard", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "zelvion.settings", QtInfoMsg)

void installPlainLogFormat() {
    qSetMessagePattern(QStringLiteral("%{message}"));
}
