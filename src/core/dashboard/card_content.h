#pragma once

#include "core/dashboard/dot_status.h"

#include <QString>

// Everything one battery card shows, already formatted. Built by the dashboard state from
// the polled figures; drawn as it is by the card widget.
struct CardRow {
    QString label;
    QString value;

    bool operator==(const CardRow&) const = default;
};

struct BatteryCardContent {
    QString title; // batteryId, or "Battery {n}"
    DotStatus status = DotStatus::appOffline;
    bool connected = false; // false: grey gauge, red "Not Connected"
    double soc = 0;         // state of charge limited to 0..100
    QString estimate;       // estimate text (may hold '\n'), or "Not Connected"
    CardRow rows[4];        // Voltage, Current, Power, Grid (...)
    double current = 0;     // for the power-flow strip (A, positive while charging)
    double power = 0;       // W, positive while charging
    QString age = {};       // how old the figures are ("12 s ago"), empty before any reading
    bool stale = false;     // older than three polling periods: drawn greyed
    // "Today: 4.10 kWh in, 3.85 kWh out" for the tool tip; empty where no insights are kept.
    QString today = {};

    bool operator==(const BatteryCardContent&) const = default;
};
