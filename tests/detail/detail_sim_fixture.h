#pragma once

#include "core/app/battery_config.h"
#include "support/sim_world.h"

#include <QCoreApplication>
#include <QTest>
#include <memory>

// The simulator and services the detail tests share.
struct DetailSimFixture {
    std::unique_ptr<SimWorld> world;
    zsim::SimServer* sim = nullptr;

    // Closes the top screen and lets whoever awaited it resume (that resumption is delivered
    // queued), before the next screen opens.
    void closeTop() {
        world->navigator.pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

    // Starts the simulator with the services over it; fails the running test when it cannot.
    void startSim(zsim::SimConfig config = zsim::SimConfig::forTests()) {
        world = std::make_unique<SimWorld>();
        const Result<void> started = world->start(config);
        QVERIFY2(started, started ? "" : qPrintable(started.error()));
        sim = world->sim.get();
    }

    // A saved battery polled from the cloud server: the simulator's battery at `index`, named
    // "Bank {index + 1}" unless a name is given.
    BatteryConfig direct(int index, const QString& name = {}) const {
        BatteryConfig c;
        c.uniqueCode = sim->batteryCodes().value(index);
        c.batteryId = name.isEmpty() ? QStringLiteral("Bank %1").arg(index + 1) : name;
        c.isSaved = true;
        return c;
    }
};
