#pragma once
// The app's recording path against the simulator at a chosen speed: the dashboard's poller polls
// every stored battery each period, as the app does, and the history recorder the world's
// environment holds keeps every reading, while the simulator's clock moves `speed` simulated
// seconds per real second. The clock is stepped rather than left running, so that the replies
// carry the simulated time (a running clock reports the wall clock) and a day of readings lies
// over a day.
#include "core/telemetry/dashboard_poller.h"
#include "support/sim_world.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

struct SimulatedSpan {
    double speed = 60;                          // simulated seconds per real second
    qint64 seconds = 86400;                     // simulated seconds to run
    std::chrono::milliseconds pollPeriod{4000}; // real time between two of the poller's cycles
    std::chrono::milliseconds clockStep{100};   // real time between two steps of the clock
    // Told the simulated seconds done, once per cycle.
    std::function<void(qint64 done)> progress;
};

// Runs the span from the simulator's current time over the batteries stored in the world's
// preferences; returns the simulated time at its end.
inline QDateTime runSimulatedSpan(SimWorld& world, const SimulatedSpan& span) {
    world.env->globals().loadGlobalSettings();
    world.env->globals().loadBatteryConfigs();
    world.sim->setClockFrozen(true);
    const QDateTime start = world.sim->now();
    const qint64 totalMs = span.seconds * 1000;
    DashboardPoller poller(world.services());
    poller.setFetchPeriod(span.pollPeriod);
    poller.initializeBatteryStates();

    QElapsedTimer wall;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(span.clockStep);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 doneMs = std::min(qint64(double(wall.elapsed()) * span.speed), totalMs);
        const QDateTime now = start.addMSecs(doneMs);
        world.sim->setClockTime(now);
        world.clock->set(now);
        if (doneMs >= totalMs)
            loop.quit();
    });
    QObject::connect(&poller, &DashboardPoller::cycleFinished, &loop, [&] {
        if (span.progress)
            span.progress(world.sim->now().toSecsSinceEpoch() - start.toSecsSinceEpoch());
    });
    world.clock->set(start);
    wall.start();
    tick.start();
    poller.startDataFetching();
    loop.exec();
    tick.stop();
    poller.stopDataFetching();
    while (poller.isFetching())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (history::HistoryRecorder* recorder = world.env->history())
        QCoro::waitFor(recorder->flush());
    return start.addMSecs(totalMs);
}

// The same path with the clock moved by exactly `step` simulated seconds after every cycle: the
// readings lie on an even grid of simulated time however fast the machine runs the cycles (a
// build with sanitizers included). Returns the simulated time at the end.
inline QDateTime runSteppedSpan(SimWorld& world, qint64 seconds, qint64 step) {
    world.env->globals().loadGlobalSettings();
    world.env->globals().loadBatteryConfigs();
    world.sim->setClockFrozen(true);
    const QDateTime start = world.sim->now();
    const QDateTime end = start.addSecs(seconds);
    DashboardPoller poller(world.services());
    poller.initializeBatteryStates();
    QDateTime now = start;
    world.sim->setClockTime(now);
    world.clock->set(now);
    while (now < end) {
        QCoro::waitFor(poller.fetchDataForAllBatteries());
        now = now.addSecs(step);
        world.sim->setClockTime(now);
        world.clock->set(now);
    }
    if (history::HistoryRecorder* recorder = world.env->history())
        QCoro::waitFor(recorder->flush());
    return end;
}
