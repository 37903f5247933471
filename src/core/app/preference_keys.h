#pragma once

#include <QString>

// Every key of the preference store.
namespace PrefKeys {
inline const QString batteryConfigs = QStringLiteral("battery_configs");
inline const QString connectionMethod = QStringLiteral("connectionMethod");
inline const QString customDns = QStringLiteral("customDns");
inline const QString baseUrl = QStringLiteral("baseUrl");
inline const QString gridVoltage = QStringLiteral("grid_voltage");
inline const QString openOverviewOnStartup = QStringLiteral("open_overview_on_startup");
inline const QString summaryBatteryIds = QStringLiteral("summary_battery_ids");
inline const QString notificationRules = QStringLiteral("notification_rules");
inline const QString useSystemTheme = QStringLiteral("useSystemTheme");
inline const QString isDarkMode = QStringLiteral("isDarkMode");
} // namespace PrefKeys

class Preferences;

// The grid voltage as the dashboard and the detail page read it: the stored text, or, when the
// key holds a real number instead, its shortest decimal text with at least one digit after
// the point (230 -> "230.0"); empty when absent.
QString readGridVoltageText(const Preferences& prefs);
