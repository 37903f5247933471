#pragma once

// For test groups that link the device simulator: a simulator on loopback and every service a
// screen needs, pointed at it.

#include "app/app_globals.h"
#include "app/app_services.h"
#include "app/battery_config.h"
#include "app/preference_keys.h"
#include "fake_clock.h"
#include "notifications/notification_service.h"
#include "platform/deployment_settings.h"
#include "platform/http_client.h"
#include "recording_navigator.h"
#include "sim/sim_server.h"
#include "temp_store.h"

#include <memory>

struct SimWorld {
    std::unique_ptr<zsim::SimServer> sim;
    TempStore store;
    std::unique_ptr<FakeClock> clock;
    HttpClient http;
    std::unique_ptr<NotificationService> rules = std::make_unique<NotificationService>();
    DeploymentSettings deployment;
    std::unique_ptr<AppGlobals> globals;
    RecordingNavigator navigator;

    // Starts the simulator; the clock stands at the simulator's time.
    tl::expected<void, QString> start(zsim::SimConfig config = zsim::SimConfig::forTests()) {
        sim = std::make_unique<zsim::SimServer>(config);
        const tl::expected<void, QString> started = sim->start();
        if (!started)
            return started;
        clock = std::make_unique<FakeClock>(sim->now());
        deployment.cloudUrl = sim->cloudUrl().toString();
        deployment.serverToken = sim->token();
        globals = std::make_unique<AppGlobals>(*store.prefs, deployment.cloudUrl);
        return started;
    }

    AppServices services() {
        AppServices s;
        s.prefs = store.prefs.get();
        s.deployment = &deployment;
        s.clock = clock.get();
        s.http = &http;
        s.navigator = &navigator;
        s.notifications = rules.get();
        s.globals = globals.get();
        return s;
    }

    // Stores the list and selects every battery for the System Overview.
    void storeBatteries(const QList<BatteryConfig>& configs) {
        store.prefs->setString(PrefKeys::batteryConfigs, QString::fromUtf8(encodeBatteryConfigs(configs)));
        QStringList ids;
        for (const BatteryConfig& c : configs)
            ids << c.id;
        store.prefs->setStringList(PrefKeys::summaryBatteryIds, ids);
    }
};
