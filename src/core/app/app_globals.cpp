/*
 * Copies the connection settings and the battery list from the preferences into public fields that
 * other code reads directly. Each load replaces what the previous one left, and neither writes to
 * the preferences. Until the first load, baseUrl holds the built-in address.
 */
#include "core/app/app_globals.h"

#include "core/app/preference_keys.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"

// baseUrl is declared before m_builtInCloudUrl, so it copies the text before the move empties the
// parameter.
AppGlobals::AppGlobals(Preferences& prefs, QString builtInCloudUrl)
    : baseUrl(builtInCloudUrl), m_prefs(prefs), m_builtInCloudUrl(std::move(builtInCloudUrl)) {}

void AppGlobals::loadGlobalSettings() {
    const QString method = m_prefs.value(prefKeys::connectionMethod);
    connectionMethod =
        method == QLatin1String("custom") ? ConnectionMethod::customDNS : ConnectionMethod::directServer;
    ZLOG(lcApp, QStringLiteral("[_loadGlobalSettings] Loaded connectionMethod: %1")
                    .arg(connectionMethodText(connectionMethod)));
    if (connectionMethod == ConnectionMethod::customDNS) {
        customDns = m_prefs.value(prefKeys::customDns);
        ZLOG(lcApp, QStringLiteral("[_loadGlobalSettings] Loaded customDns: %1").arg(customDns));
    } else {
        // Drops an address left by an earlier load; the stored preference keeps its value.
        customDns.clear();
        ZLOG(lcApp,
             QStringLiteral("[_loadGlobalSettings] Connection method is not custom DNS, customDns cleared."));
    }
    // find() tells an absent key from a stored one, so the built-in address fills in only for
    // absence.
    baseUrl = m_prefs.find(prefKeys::baseUrl).value_or(m_builtInCloudUrl);
    ZLOG(lcApp, QStringLiteral("[_loadGlobalSettings] Loaded baseUrl: %1").arg(baseUrl));
}

void AppGlobals::loadBatteryConfigs() {
    const std::optional<QString> stored = m_prefs.find(prefKeys::batteryConfigs);
    // Cleared before decoding, so absent or unreadable text leaves an empty list, not the previous
    // one.
    batteryConfigs.clear();
    if (!stored) {
        ZLOG(lcApp, QStringLiteral("[_loadBatteryConfigs] No battery configs found."));
        return;
    }
    Result<QList<StoredBatteryConfig>> decoded = decodeBatteryConfigs(*stored);
    if (!decoded) {
        ZLOG(lcApp,
             QStringLiteral("[_loadBatteryConfigs] Error decoding battery_configs: %1").arg(decoded.error()));
        return;
    }
    batteryConfigs = std::move(*decoded);
    ZLOG(lcApp,
         QStringLiteral("[_loadBatteryConfigs] Loaded %1 battery configs.").arg(batteryConfigs.size()));
}
