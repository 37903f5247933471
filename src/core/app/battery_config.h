#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

// How a battery's data is reached. Stored by position.
enum class ConnectionMethod {
    directServer = 0, // the cloud server, by the battery's code
    customDNS = 1,    // the module itself, at its dynamic DNS address
};

// "ConnectionMethod.directServer" / "ConnectionMethod.customDNS".
QString connectionMethodText(ConnectionMethod method);

QString newUuidV4();

// True for a JSON number written as an integer (1), false for a real (1.0) and every other type.
bool isJsonInteger(const QJsonValue& v);

// One battery's configuration.
struct BatteryConfig {
    QString id = newUuidV4();
    QString uniqueCode;
    QString batteryId;
    bool isSaved = false;
    ConnectionMethod connectionMethod = ConnectionMethod::directServer;
    QString dnsUrl;
    bool dnsSaved = false;

    // Fails (nullopt, with the reason in *error) when a text member holds a non-text or a
    // boolean member a non-boolean value. Absent and null members take their defaults.
    static std::optional<BatteryConfig> fromJson(const QVariantMap& json, QString* error = nullptr);
    // Qt's JSON objects cannot tell 1.0 from 1; prefer the variant or text forms for stored data.
    static std::optional<BatteryConfig> fromJson(const QJsonObject& json, QString* error = nullptr);
    static std::optional<BatteryConfig> fromJsonText(QStringView text, QString* error = nullptr);
    // The seven members; QJsonObject keeps them sorted, so use toJsonText() for the stored form.
    QJsonObject toJson() const;
    // Compact JSON text with the members in their stored order:
    // id, uniqueCode, batteryId, isSaved, connectionMethod, dnsUrl, dnsSaved.
    QByteArray toJsonText() const;

    BatteryConfig copyWith(std::optional<QString> newId = std::nullopt,
                           std::optional<bool> newIsSaved = std::nullopt,
                           std::optional<QString> newUniqueCode = std::nullopt) const;

    // Identity is the id alone.
    bool operator==(const BatteryConfig& other) const { return id == other.id; }
    bool sameFields(const BatteryConfig& other) const;
};

size_t qHash(const BatteryConfig& config, size_t seed = 0);

// The stored form of a configuration list: a compact JSON array in list order.
QByteArray encodeBatteryConfigs(const QList<BatteryConfig>& configs);
