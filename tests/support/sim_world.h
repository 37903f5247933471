#pragma once

// For tests that link the device simulator: a simulator on loopback and the application's
// services, built as the application builds them, pointed at it.

#include "app/app_environment.h"
#include "core/app/app_globals.h"
#include "core/app/app_services.h"
#include "core/app/battery_config.h"
#include "core/app/preference_keys.h"
#include "core/history/history_recorder.h"
#include "core/notifications/notification_service.h"
#include "core/platform/preferences.h"
#include "core/platform/result.h"
#include "core/telemetry/reading_hub.h"
#include "sim/sim_server.h"
#include "support/fake_clock.h"
#include "support/recording_navigator.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>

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
    // The history file the services record into; unset: no history.
    std::optional<QString> historyPath;

    // Starts the simulator and builds the services: the store on a fresh file, every address of
    // the deployment pointed at the simulator on loopback (cloud server, echo service, setup
    // module), the clock standing at the simulator's time.
    Result<void> start(zsim::SimConfig config = zsim::SimConfig::forTests()) {
        sim = std::make_unique<zsim::SimServer>(config);
        if (Result<void> started = sim->start(); !started)
            return started;
        AppEnvironment::Options options;
        options.storePath = dir.filePath(QStringLiteral("zelvion-bms-monitor.conf"));
        DeploymentSettings deployment;
        deployment.cloudUrl = sim->cloudUrl().toString();
        deployment.serverToken = sim->token();
        deployment.ipEchoUrl = sim->echoUrl().toString();
        deployment.setupModuleUrl = sim->setupUrl().toString();
        options.deployment = deployment;
        auto fakeClock = std::make_unique<FakeClock>(sim->now());
        clock = fakeClock.get();
        options.clock = std::move(fakeClock);
        options.notifications = std::move(rules);
        options.facility = std::move(facility);
        options.historyPath = historyPath;
        env = std::make_unique<AppEnvironment>(std::move(options));
        return {};
    }

    // The app started again on the store as it is on disk: new services (the old ones and
    // whatever uses them must be gone), the same simulator and deployment, the clock where it
    // stood. QSettings answers a file it wrote itself from an in-process cache, so the file is
    // read under a new name, as the next start reads it.
    void restart() {
        prefs().sync();
        const QString copy = dir.filePath(QStringLiteral("restarted-%1.conf").arg(++m_restarts));
        QFile::remove(copy);
        QFile::copy(prefs().fileName(), copy);
        AppEnvironment::Options options;
        options.storePath = copy;
        options.deployment = deployment();
        auto fakeClock = std::make_unique<FakeClock>(clock->now());
        options.clock = std::move(fakeClock);
        options.notifications = std::make_unique<NotificationService>();
        env.reset();
        clock = static_cast<FakeClock*>(options.clock.get());
        env = std::make_unique<AppEnvironment>(std::move(options));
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

private:
    int m_restarts = 0;
};
