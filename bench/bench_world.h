#pragma once

#include "app/app_environment.h"
#include "core/app/app_services.h"
#include "core/platform/navigator.h"
#include "sim/sim_server.h"

#include <QTemporaryDir>
#include <memory>

// Drops every log line, so console output does not count in a measurement.
void silenceLogs();

// An in-process simulator with `batteries` batteries at midday (charging, so the power-flow
// strips move), its clock running with the wall clock, and a preference store on a temporary
// file holding one direct-server battery per simulated battery.
struct BenchWorld {
    explicit BenchWorld(int batteries);
    // The same store and services against a simulator running in another process
    // (zelvion-sim), so that its work does not count as the application's.
    BenchWorld(int batteries, const QString& cloudUrl, const QString& token);

    bool ok = false;
    QString error;
    std::unique_ptr<zsim::SimServer> sim;
    QTemporaryDir dir;
    std::unique_ptr<AppEnvironment> env;
    NullNavigator navigator;

    // With the navigator that goes nowhere, or with the window's own.
    AppServices services() { return env->services(navigator); }
    AppServices services(Navigator& windowNavigator) { return env->services(windowNavigator); }

private:
    void fillStore(const QStringList& codes, const QString& cloudUrl, const QString& token);
};
