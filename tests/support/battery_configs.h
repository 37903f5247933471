#pragma once

#include "core/app/battery_config.h"

#include <QString>

// A saved battery polled from the cloud server by its code, as the settings screen stores one.
inline BatteryConfig savedBattery(const QString& code, const QString& name) {
    BatteryConfig c;
    c.uniqueCode = code;
    c.batteryId = name;
    c.isSaved = true;
    return c;
}
