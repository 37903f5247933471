#pragma once

#include "core/outputs/mqtt_messages.h"
#include "core/outputs/mqtt_transport.h"
#include "core/platform/result.h"

#include <QString>

class Preferences;

namespace outputs {

struct MqttSettings {
    bool enabled = false;
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile;
    QString certFile;
    QString keyFile;
    QString user;
    MqttTopics topics;

    static MqttSettings load(const Preferences& prefs);
    void save(Preferences& prefs) const;
    // What is wrong with the settings before a connection is tried (no host, bad port, ...).
    Result<void> check() const;
    // The connection with this client's identity, last will and the password from the store.
    MqttConnection connection(const QString& password) const;
};

struct MetricsSettings {
    bool enabled = false;
    QString address = QStringLiteral("127.0.0.1");
    int port = 9842;

    static MetricsSettings load(const Preferences& prefs);
    void save(Preferences& prefs) const;
};

// A port typed as text: 1 ... 65535, else none.
std::optional<int> parsePort(const QString& text);

} // namespace outputs
