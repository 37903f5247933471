#pragma once

#include "core/platform/result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// How a battery's data is reached. Stored by position.
enum class ConnectionMethod {
    directServer = 0, // the cloud server, by the battery's code
    customDNS = 1,    // the module itself, at its dynamic DNS address
};

// "ConnectionMethod.directServer" / "ConnectionMethod.customDNS".
QString connectionMethodText(ConnectionMethod method);

QString newUuidV4();

// One battery's configuration.
struct BatteryConfig {
    QString id = newUuidV4();
    QString uniqueCode;
    QString batteryId;
    bool isSaved = false;
    ConnectionMethod connectionMethod = ConnectionMethod::directServer;
    QString dnsUrl;
    bool dnsSaved = false;
    // The stored object's members other than the seven, as compact JSON object text ("" when
    // none): written back after the seven, so that a member this version does not know survives.
    QByteArray otherMembers;

    // Reads the text of a JSON object, as stored. Fails with the reason when the text is not a
    // JSON object, a text member holds a non-text or a boolean member a non-boolean value.
    // Absent and null members take their defaults; connectionMethod is customDNS for the
    // integer 1 alone (1.0 is a real number and reads as directServer).
    static Result<BatteryConfig> fromJsonText(QStringView text);
    // The same for an object Qt has decoded. Qt holds 1.0 as 1, so use the text form for stored data.
    static Result<BatteryConfig> fromJson(const QJsonObject& json);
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

// How a poller reaches the battery of a stored configuration object (the form AppGlobals holds):
// an absent or null `connectionMethod` is the direct server, 0 and 1 name the two methods, and
// anything else (another number, a text) is no method a poller knows: it skips the battery.
// A record (BatteryConfig::fromJson) reads the same member more leniently, as the direct server.
std::optional<ConnectionMethod> pollMethodOf(const QJsonObject& config);

// One entry of the stored configuration list as the pollers, the rules and the screens read it,
// decoded once when the list is loaded. The entry itself stays as it was stored (also one that
// is no object), and its text members read as text only when they are texts.
class StoredBatteryConfig {
public:
    StoredBatteryConfig() = default;
    explicit StoredBatteryConfig(QJsonValue stored);

    const QJsonValue& stored() const { return m_stored; }
    // The entry when it is an object, else an empty object.
    QJsonObject toObject() const { return m_stored.toObject(); }

    // `id`, `uniqueCode`, `batteryId`, `dnsUrl`: empty when absent or not a text.
    const QString& id() const { return m_id; }
    const QString& uniqueCode() const { return m_uniqueCode; }
    const QString& batteryId() const { return m_batteryId; }
    const QString& dnsUrl() const { return m_dnsUrl; }
    // How a poller reaches the battery (pollMethodOf); none: no method a poller knows.
    std::optional<ConnectionMethod> pollMethod() const { return m_pollMethod; }

private:
    QJsonValue m_stored;
    QString m_id;
    QString m_uniqueCode;
    QString m_batteryId;
    QString m_dnsUrl;
    std::optional<ConnectionMethod> m_pollMethod;
};

// Each element of a decoded list, in list order.
QList<StoredBatteryConfig> storedBatteryConfigs(const QJsonArray& list);

// An entry of the stored list that reads as no configuration (not an object, a member of the
// wrong kind): the editor leaves it out and writes it back where it was.
struct KeptBatteryEntry {
    qsizetype position = 0; // in the stored list it came from
    QByteArray json;        // compact JSON text of the entry
};

// The stored form of a configuration list: a compact JSON array in list order, each kept entry
// put back at its position (after the others when the list has become shorter).
QByteArray encodeBatteryConfigs(const QList<BatteryConfig>& configs,
                                const QList<KeptBatteryEntry>& kept = {});
// The configuration list as AppGlobals holds it: every element of the stored form, in list order,
// each decoded once. Fails with the reason when the text is no JSON or no list.
Result<QList<StoredBatteryConfig>> decodeBatteryConfigs(QStringView stored);
