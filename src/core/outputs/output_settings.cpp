/*
 * Moves the MQTT and metrics settings between the preferences and plain structs, and turns the
 * MQTT ones into what the transport needs. load() tidies what was typed, check() decides whether a
 * connection may be tried, and connection() adds the identity, the last will and the password. The
 * password is passed in as an argument and is not part of what save() writes.
 */
#include "core/outputs/output_settings.h"

#include "core/app/preference_keys.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace outputs {

// Spaces around the number are accepted: " 1883 " gives 1883, while "0", "70000", "18x" and empty
// text give none.
std::optional<int> parsePort(const QString& text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

namespace {
// A prefix is a plain topic level or levels: no wildcard, no empty level.
QString cleanPrefix(const QString& text, const QString& fallback) {
    // Trailing slashes are dropped, because the topics add their own: "home/energy/" becomes
    // "home/energy". "/" is chopped to nothing and "home//energy" has an empty level, so both give
    // the fallback.
    QString t = text.trimmed();
    while (t.endsWith(u'/'))
        t.chop(1);
    if (t.isEmpty() || t.contains(u'+') || t.contains(u'#') || t.startsWith(u'/') ||
        t.contains(QLatin1String("//")))
        return fallback;
    return t;
}
} // namespace

MqttSettings MqttSettings::load(const Preferences& prefs) {
    MqttSettings s;
    s.enabled = prefs.value(prefKeys::mqttEnabled);
    s.host = prefs.value(prefKeys::mqttHost).trimmed();
    // An unreadable port becomes 0 rather than the default, so check() reports it instead of a
    // connection going to a port nobody entered.
    s.port = parsePort(prefs.value(prefKeys::mqttPort)).value_or(0);
    s.tls = prefs.value(prefKeys::mqttTls);
    s.caFile = prefs.value(prefKeys::mqttCaFile);
    s.certFile = prefs.value(prefKeys::mqttClientCertFile);
    s.keyFile = prefs.value(prefKeys::mqttClientKeyFile);
    s.user = prefs.value(prefKeys::mqttUser);
    s.topics.topicPrefix =
        cleanPrefix(prefs.value(prefKeys::mqttTopicPrefix), prefKeys::mqttTopicPrefix.absent);
    s.topics.discoveryPrefix =
        cleanPrefix(prefs.value(prefKeys::mqttDiscoveryPrefix), prefKeys::mqttDiscoveryPrefix.absent);
    return s;
}

void MqttSettings::save(Preferences& prefs) const {
    prefs.setValue(prefKeys::mqttEnabled, enabled);
    prefs.setValue(prefKeys::mqttHost, host.trimmed());
    prefs.setValue(prefKeys::mqttPort, QString::number(port));
    prefs.setValue(prefKeys::mqttTls, tls);
    prefs.setValue(prefKeys::mqttCaFile, caFile);
    prefs.setValue(prefKeys::mqttClientCertFile, certFile);
    prefs.setValue(prefKeys::mqttClientKeyFile, keyFile);
    prefs.setValue(prefKeys::mqttUser, user);
    prefs.setValue(prefKeys::mqttTopicPrefix, topics.topicPrefix);
    prefs.setValue(prefKeys::mqttDiscoveryPrefix, topics.discoveryPrefix);
}

Result<void> MqttSettings::check() const {
    if (host.trimmed().isEmpty())
        return failure(QStringLiteral("Enter the broker's host name or address."));
    if (port < 1 || port > 65535)
        return failure(QStringLiteral("The port must be a number from 1 to 65535."));
    // The two must be both set or both empty; the comparison is true when just one is missing.
    if (certFile.isEmpty() != keyFile.isEmpty())
        return failure(QStringLiteral("A client certificate needs its key file, and a key its certificate."));
    return {};
}

MqttConnection MqttSettings::connection(const QString& password) const {
    MqttConnection c;
    c.host = host.trimmed();
    c.port = port;
    c.tls = tls;
    c.caFile = caFile;
    c.certFile = certFile;
    c.keyFile = keyFile;
    c.user = user;
    c.password = password;
    // A broker drops an existing client when another connects with the same id, so the process id
    // keeps two instances on one machine apart. The host name is cut to 40 characters to bound the
    // length.
    c.clientId = QStringLiteral("zelvion-%1-%2")
                     .arg(QSysInfo::machineHostName().left(40))
                     .arg(QCoreApplication::applicationPid());
    // The will uses the same topic and payload as the "offline" in MqttPublisher::stop(), so
    // subscribers see a broken connection and a clean stop alike.
    c.willTopic = topics.availability();
    c.willPayload = QByteArrayLiteral("offline");
    return c;
}

MetricsSettings MetricsSettings::load(const Preferences& prefs) {
    MetricsSettings s;
    s.enabled = prefs.value(prefKeys::metricsEnabled);
    s.address = prefs.value(prefKeys::metricsAddress).trimmed();
    if (s.address.isEmpty())
        s.address = prefKeys::metricsAddress.absent;
    // Unlike the MQTT port, an unreadable one falls back to the default here, as MetricsSettings
    // has no check() to report it.
    s.port = parsePort(prefs.value(prefKeys::metricsPort)).value_or(9842);
    return s;
}

void MetricsSettings::save(Preferences& prefs) const {
    prefs.setValue(prefKeys::metricsEnabled, enabled);
    prefs.setValue(prefKeys::metricsAddress, address.trimmed());
    prefs.setValue(prefKeys::metricsPort, QString::number(port));
}

} // namespace outputs
