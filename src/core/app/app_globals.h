#pragma once

#include "core/app/battery_config.h"

#include <QJsonArray>
#include <QString>

class Preferences;

// The process-wide connection settings and battery list, loaded at start-up and reloaded by
// the dashboard. One instance, created by the composition root and handed to whoever reads it.
class AppGlobals final {
    Q_DISABLE_COPY_MOVE(AppGlobals)

public:
    AppGlobals(Preferences& prefs, QString builtInCloudUrl);

    // The global connection settings.
    ConnectionMethod connectionMethod = ConnectionMethod::directServer;
    QString customDns;
    QString baseUrl;
    // The stored configurations, in stored order, each decoded once.
    QList<StoredBatteryConfig> batteryConfigs;
    // The Wi-Fi setup screen asked for local network access once this run (after a detection).
    bool localNetworkPoked = false;

    const QString& builtInCloudUrl() const { return m_builtInCloudUrl; }

    void loadGlobalSettings();
    void loadBatteryConfigs();

private:
    Preferences& m_prefs;
    QString m_builtInCloudUrl;
};
