#pragma once

// For tests that link the device simulator: a simulator on loopback and the application's
// services, built as the application builds them, pointed at it.

#include "core/app/app_environment.h"
#include "core/app/app_globals.h"
#include "core/app/app_services.h"
#include "core/app/battery_config.h"
#include "core/app/preference_keys.h"
#include "core/notifications/notification_service.h"
#include "core/platform/preferences.h"
#include "core/platform/result.h"
#include "sim/sim_server.h"
#include "support/fake_clock.h"
#include "support/recording_navigator.h"

#include <QTemporaryDir>
#include <memory>

struct SimWorld {
    std::unique_ptr<zsim::SimServer> sim;
    QTemporaryDir dir;
    // The rule evaluation the services get; replace it before start(). Null: the real evaluation
    // on this world's store and clock, showing through `facility`.
    std::unique_ptr<NotificationService> rules = std::make_unique<NotificationService>();
    // The notification facility of the real evaluation; null: the desktop's (D-Bus).
    std::unique_ptr<NotificationFacility> facility;
    std::unique_ptr<AppEnvironment> env;
    FakeClock* clock = nullptr;
    RecordingNavigator navigator;

    // Starts the simulator and builds the services: the store on a fresh file, the deployment
    // pointed at the simulator, the clock standing at the simulator's time.
    Result<void> start(zsim::SimConfig config = zsim::SimConfig::forTests()) {
        sim = std::make_unique<zsim::SimServer>(config);
        if (Result<void> started = sim->start(); !started)
            return started;
        AppEnvironment::Options options;
        options.storePath = dir.filePath(QStringLiteral("zelvion-bms-monitor.conf"));
        DeploymentSettings deployment;
        deployment.cloudUrl = sim->cloudUrl().toString();
        deployment.serverToken = sim->token();
        options.deployment = deployment;
        auto fakeClock = std::make_unique<FakeClock>(sim->now());
        clock = fakeClock.get();
        options.clock = std::move(fakeClock);
        options.notifications = std::move(rules);
        options.facility = std::move(facility);
        env = std::make_unique<AppEnvironment>(std::move(options));
        return {};
    }

    AppServices services() { return env->services(navigator); }
    Preferences& prefs() { return env->prefs(); }
    DeploymentSettings& deployment() { return env->deployment(); }

    // Stores the list and selects every battery for the System Overview.
    void storeBatteries(const QList<BatteryConfig>& configs) {
        prefs().setValue(prefKeys::batteryConfigs, QString::fromUtf8(encodeBatteryConfigs(configs)));
        QStringList ids;
        for (const BatteryConfig& c : configs)
            ids << c.id;
        prefs().setValue(prefKeys::summaryBatteryIds, ids);
    }
};
