#pragma once

#include <QLoggingCategory>

// The console lines of the module maintenance screens (upgrade, Wi-Fi setup).
Q_DECLARE_LOGGING_CATEGORY(lcMaintenance)
