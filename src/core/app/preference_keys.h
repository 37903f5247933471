#pragma once

#include "core/platform/preferences.h"

// Every key the application reads or writes, with the type of its value and what a reader gets
// when it is absent (or holds another type). Nothing else names a key or states its default.

namespace prefKeys {
// JSON list of the battery configurations, in list order, written compact.
inline const PrefKey<QString> batteryConfigs{QStringLiteral("battery_configs"), {}};
// "custom" for the custom DNS method; any other text is the direct server method.
inline const PrefKey<QString> connectionMethod{QStringLiteral("connectionMethod"),
                                               QStringLiteral("directServer")};
inline const PrefKey<QString> customDns{QStringLiteral("customDns"), {}};
// The cloud server; absent: the deployment's built-in address (AppGlobals supplies it).
inline const PrefKey<QString> baseUrl{QStringLiteral("baseUrl"), {}};
// The grid voltage as typed; read through readGridVoltageText(), which also takes a number.
inline const PrefKey<QString> gridVoltage{QStringLiteral("grid_voltage"), {}};
inline const PrefKey<bool> openOverviewOnStartup{QStringLiteral("open_overview_on_startup"), false};
// Ids of the configurations the System Overview combines; absent: none.
inline const PrefKey<QStringList> summaryBatteryIds{QStringLiteral("summary_battery_ids"), {}};
// JSON list of the notification rules.
inline const PrefKey<QString> notificationRules{QStringLiteral("notification_rules"), {}};
// Closing the window keeps the application running in the system tray (where there is one).
inline const PrefKey<bool> keepRunningInTray{QStringLiteral("keep_running_in_tray"), true};
inline const PrefKey<bool> useSystemTheme{QStringLiteral("useSystemTheme"), true};
// Absent: the system's brightness at the time of reading (the theme holder supplies it).
inline const PrefKey<bool> isDarkMode{QStringLiteral("isDarkMode"), false};
// The detail page's Energy card shows the whole bank (the System Overview's batteries) rather
// than the page's battery, where the bank has more than one.
inline const PrefKey<bool> energyWholeBank{QStringLiteral("energy_whole_bank"), false};
// Days of raw samples the history keeps before rolling them into minutes (1..90; absent: 7).
inline const PrefKey<QString> historyRawDays{QStringLiteral("history_raw_days"), {}};
// The outputs: MQTT (the password lives in the secret store, never here) and the metrics endpoint.
inline const PrefKey<bool> mqttEnabled{QStringLiteral("mqtt_enabled"), false};
inline const PrefKey<QString> mqttHost{QStringLiteral("mqtt_host"), {}};
inline const PrefKey<QString> mqttPort{QStringLiteral("mqtt_port"), QStringLiteral("1883")};
inline const PrefKey<bool> mqttTls{QStringLiteral("mqtt_tls"), false};
// Empty: the system's certificate authorities.
inline const PrefKey<QString> mqttCaFile{QStringLiteral("mqtt_ca_file"), {}};
inline const PrefKey<QString> mqttClientCertFile{QStringLiteral("mqtt_client_cert_file"), {}};
inline const PrefKey<QString> mqttClientKeyFile{QStringLiteral("mqtt_client_key_file"), {}};
inline const PrefKey<QString> mqttUser{QStringLiteral("mqtt_user"), {}};
inline const PrefKey<QString> mqttTopicPrefix{QStringLiteral("mqtt_topic_prefix"), QStringLiteral("zelvion")};
inline const PrefKey<QString> mqttDiscoveryPrefix{QStringLiteral("mqtt_discovery_prefix"),
                                                  QStringLiteral("homeassistant")};
inline const PrefKey<bool> metricsEnabled{QStringLiteral("metrics_enabled"), false};
// Loopback unless the user widens it.
inline const PrefKey<QString> metricsAddress{QStringLiteral("metrics_address"), QStringLiteral("127.0.0.1")};
inline const PrefKey<QString> metricsPort{QStringLiteral("metrics_port"), QStringLiteral("9842")};
} // namespace prefKeys

// The grid voltage as the dashboard and the detail page read it: the stored text, or, when the
// key holds a real number instead, its shortest decimal text with at least one digit after
// the point (230 -> "230.0"); empty when absent.
QString readGridVoltageText(const Preferences& prefs);
